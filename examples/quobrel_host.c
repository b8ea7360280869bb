/* A small host of libquobrel_ffi: loads the library at run time, compresses one request body
 * (from a file, or standard input) and prints the compressed body to standard output and a
 * readable report to standard error.
 *
 *   quobrel_host [FILE|-] [--preset NAME] [--provider openai|anthropic|google] [--lib PATH]
 *                [--summary]
 *
 * With --summary it prints only one line to standard output: the file, provider, preset, tokens
 * before and after, the saving and the stages that were applied.
 *
 * The library is PATH, else $QUOBREL_FFI_LIB, else libquobrel_ffi.so beside this program.
 * Exit status: 0 success, 1 a declared error (invalid body, unknown preset, ...), 2 a usage or
 * input problem, 3 an unexpected failure inside the library. */

#define _POSIX_C_SOURCE 200809L

#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "quobrel.h"

/* Signatures of the exported symbols looked up in main. compress takes the serialized body,
   provider and preset buffers and reports through the CallStatus. */
typedef RustBuffer (*compress_fn)(RustBuffer, RustBuffer, RustBuffer, CallStatus*);
typedef RustBuffer (*from_bytes_fn)(ForeignBytes, CallStatus*);
typedef void (*free_fn)(RustBuffer, CallStatus*);
typedef uint32_t (*version_fn)(void);

/* Set in main after the library is loaded; lower and release call through them, so neither may run
   earlier. */
static from_bytes_fn lib_from_bytes;
static free_fn lib_free;

/* fmt takes at most one string argument. The codes are the exit status: 2 for usage or input
   problems, 3 for library failures. */
static void die(int code, const char* fmt, const char* arg) {
  fprintf(stderr, "quobrel_host: ");
  fprintf(stderr, fmt, arg);
  fputc('\n', stderr);
  exit(code);
}

/* ---- input ------------------------------------------------------------------------------- */

typedef struct {
  uint8_t* data;
  size_t len;
  size_t cap;
} Bytes;

static void bytes_append(Bytes* b, const void* src, size_t n) {
  /* Growth doubles from 256 until the new bytes fit: len 200 and cap 256 with 100 more bytes gives
     cap 512. */
  if (b->len + n > b->cap) {
    size_t cap = b->cap ? b->cap * 2 : 256;
    while (cap < b->len + n)
      cap *= 2;
    uint8_t* p = realloc(b->data, cap);
    if (!p) die(2, "%s", "out of memory");
    b->data = p;
    b->cap = cap;
  }
  memcpy(b->data + b->len, src, n);
  b->len += n;
}

/* A regular file is mapped rather than read: no buffer grown by doubling, and unmapping it leaves
   the allocator's thresholds as they were, so the library's own large blocks are placed as if the
   host had allocated nothing. `cap` is 0 for a mapping. */
static int map_file(const char* name, Bytes* out) {
  FILE* f = fopen(name, "rb");
  if (!f) die(2, "cannot open %s", name);
  struct stat st;
  /* Returns 0 for anything but a non-empty regular file, or when mmap fails. The caller then
     reopens and reads it, so an empty file becomes an empty Bytes. */
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    void* p = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fileno(f), 0);
    if (p != MAP_FAILED) {
      /* Closing the stream does not end the mapping, which lives until munmap in main. */
      fclose(f);
      out->data = p;
      out->len = (size_t)st.st_size;
      out->cap = 0;
      return 1;
    }
  }
  fclose(f);
  return 0;
}

static Bytes read_all(FILE* f, const char* name) {
  Bytes b = {0};
  char chunk[65536];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, f)) > 0)
    bytes_append(&b, chunk, n);
  /* The loop stops on end of file and on error alike; ferror tells the two apart. */
  if (ferror(f)) die(2, "cannot read %s", name);
  return b;
}

/* ---- lowering ---------------------------------------------------------------------------- */

static void put_i32(Bytes* b, int32_t v) {
  /* The same big-endian layout the library reads. */
  uint8_t be[4] = {(uint8_t)((uint32_t)v >> 24), (uint8_t)((uint32_t)v >> 16),
                   (uint8_t)((uint32_t)v >> 8), (uint8_t)v};
  bytes_append(b, be, 4);
}

static RustBuffer lower(const Bytes* b) {
  /* ForeignBytes carries an i32 length, so larger input cannot be passed. */
  if (b->len > INT32_MAX) die(2, "%s", "input larger than 2 GiB");
  CallStatus st = {0, {0, 0, NULL}};
  /* An empty input goes as a null pointer with length 0. */
  ForeignBytes fb = {(int32_t)b->len, b->len ? b->data : NULL};
  RustBuffer out = lib_from_bytes(fb, &st);
  /* The library copies the bytes into a buffer it owns; the host's own copy stays the caller's to
     free. */
  if (st.code != 0) die(3, "%s", "the library could not copy an argument");
  return out;
}

static void release(RustBuffer buf) {
  CallStatus st = {0, {0, 0, NULL}};
  lib_free(buf, &st);
}

/* ---- lifting ----------------------------------------------------------------------------- */

typedef struct {
  const uint8_t* p;
  uint64_t len;
  uint64_t pos;
} Reader;

static void need(Reader* r, uint64_t n) {
  /* Unsigned subtraction cannot wrap, because every read checks with need before pos advances. */
  if (r->len - r->pos < n) die(3, "%s", "malformed result from the library");
}

static uint8_t get_u8(Reader* r) {
  need(r, 1);
  return r->p[r->pos++];
}

static int32_t get_i32(Reader* r) {
  need(r, 4);
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i)
    v = (v << 8) | r->p[r->pos++];
  return (int32_t)v;
}

static uint64_t get_u64(Reader* r) {
  need(r, 8);
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i)
    v = (v << 8) | r->p[r->pos++];
  return v;
}

/* A text as a pointer and length into the buffer. */
typedef struct {
  const char* s;
  int len;
} Text;

static Text get_text(Reader* r) {
  int32_t n = get_i32(r);
  /* A negative length is refused before it could be used as a size. */
  if (n < 0) die(3, "%s", "malformed result from the library");
  need(r, (uint64_t)n);
  /* Points into the result buffer and is valid only until release. It is not NUL-terminated, so
     every print uses %.*s. */
  Text t = {(const char*)r->p + r->pos, n};
  r->pos += (uint64_t)n;
  return t;
}

static int get_optional_text(Reader* r, Text* out) {
  uint8_t tag = get_u8(r);
  /* When the tag is 0, *out is left as it was, so a caller's default survives. Any nonzero tag
     counts as present. */
  if (tag == 0) return 0;
  *out = get_text(r);
  return 1;
}

static double saving_percent(uint64_t before, uint64_t after) {
  /* Returns 0 when before is 0, which avoids dividing by zero. Otherwise 1000 -> 750 gives 25.0; a
     larger after gives a negative saving. */
  if (before == 0) return 0.0;
  return 100.0 * ((double)before - (double)after) / (double)before;
}

/* The one-line form of a result, for comparing several requests side by side. */
static void summary(const RustBuffer* result, const char* file, const char* preset) {
  /* Fields are read in the order lower_compress_output writes them. Values not shown are still
     read, to move past them. */
  Reader r = {result->data, result->len, 0};
  get_text(&r); /* body */
  Text provider = get_text(&r);
  Text model;
  get_optional_text(&r, &model);
  get_text(&r); /* tokenizer */
  get_u8(&r);
  uint64_t before = get_u64(&r);
  uint64_t after = get_u64(&r);
  get_u64(&r);
  get_u8(&r);
  int32_t stages = get_i32(&r);
  const char* base = strrchr(file, '/');
  printf("%-22s %-9.*s %-10s %7llu -> %-7llu %5.1f%% saved  applied:", base ? base + 1 : file,
         provider.len, provider.s, preset ? preset : "(config)", (unsigned long long)before,
         (unsigned long long)after, saving_percent(before, after));
  int any = 0;
  /* Every stage is read in full, note included, so the next stage starts at the right byte. */
  for (int32_t i = 0; i < stages; ++i) {
    Text name = get_text(&r);
    int applied = get_u8(&r);
    get_u64(&r);
    get_u64(&r);
    Text note;
    get_optional_text(&r, &note);
    if (applied) {
      printf("%s%.*s", any ? ", " : " ", name.len, name.s);
      any = 1;
    }
  }
  if (!any) printf(" (none)");
  putchar('\n');
  fflush(stdout);
}

static void report(const RustBuffer* result) {
  Reader r = {result->data, result->len, 0};
  Text body = get_text(&r);
  Text provider = get_text(&r);
  Text model = {"(none)", 6};
  get_optional_text(&r, &model);
  Text tokenizer = get_text(&r);
  int exact = get_u8(&r);
  uint64_t before = get_u64(&r);
  uint64_t after = get_u64(&r);
  uint64_t frozen = get_u64(&r);
  int shaped = get_u8(&r);
  int32_t stages = get_i32(&r);

  /* The body alone goes to standard output and the report to standard error, so the output can be
     piped as a request. */
  fwrite(body.s, 1, (size_t)body.len, stdout);
  fputc('\n', stdout);
  fflush(stdout);

  fprintf(stderr, "provider:   %.*s\n", provider.len, provider.s);
  fprintf(stderr, "model:      %.*s\n", model.len, model.s);
  fprintf(stderr, "tokenizer:  %.*s (%s)\n", tokenizer.len, tokenizer.s,
          exact ? "exact" : "estimated");
  fprintf(stderr, "tokens:     %llu -> %llu (%.1f%% saved)\n", (unsigned long long)before,
          (unsigned long long)after, saving_percent(before, after));
  fprintf(stderr, "frozen:     %llu tokens in the cached prefix\n", (unsigned long long)frozen);
  fprintf(stderr, "output shaped: %s\n", shaped ? "yes" : "no");
  fprintf(stderr, "stages (%d):\n", (int)stages);
  for (int32_t i = 0; i < stages; ++i) {
    Text name = get_text(&r);
    int applied = get_u8(&r);
    uint64_t sb = get_u64(&r);
    uint64_t sa = get_u64(&r);
    Text note = {"", 0};
    int has_note = get_optional_text(&r, &note);
    fprintf(stderr, "  %-15.*s %-8s %6llu -> %-6llu", name.len, name.s,
            applied ? "applied" : "reverted", (unsigned long long)sb, (unsigned long long)sa);
    if (has_note) fprintf(stderr, "  %.*s", note.len, note.s);
    fputc('\n', stderr);
  }
}

static int report_error(const RustBuffer* error) {
  Reader r = {error->data, error->len, 0};
  int32_t variant = get_i32(&r);
  Text text = get_text(&r);
  /* Variant 2 is UnknownPreset, whose text is the preset name; any other variant is printed as a
     compress failure. */
  if (variant == 2) {
    fprintf(stderr, "quobrel: unknown preset '%.*s'\n", text.len, text.s);
  } else {
    fprintf(stderr, "quobrel: compress failed: %.*s\n", text.len, text.s);
  }
  return 1;
}

/* ---- main -------------------------------------------------------------------------------- */

static void usage(void) {
  fprintf(stderr,
          "usage: quobrel_host [FILE|-] [--preset NAME] [--provider openai|anthropic|google] "
          "[--lib PATH] [--summary]\n");
  exit(2);
}

static void* load_library(const char* path) {
  char beside[PATH_MAX];
  /* Order of choice: --lib, then a non-empty $QUOBREL_FFI_LIB, then the library beside the
     executable. */
  if (!path) path = getenv("QUOBREL_FFI_LIB");
  if (!path || !*path) {
    /* The 32 bytes kept back leave room for the 17-character library name and its NUL. readlink
       does not terminate the path, hence the line after. */
    ssize_t n = readlink("/proc/self/exe", beside, sizeof beside - 32);
    if (n <= 0) die(2, "%s", "cannot locate this program; pass --lib PATH");
    beside[n] = '\0';
    char* slash = strrchr(beside, '/');
    strcpy(slash ? slash + 1 : beside, "libquobrel_ffi.so");
    path = beside;
  }
  /* RTLD_NOW resolves every symbol at load, so a broken library fails here and not in mid-call. */
  void* lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) die(2, "cannot load the library: %s", dlerror());
  return lib;
}

static void* symbol(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) die(2, "the library lacks %s", name);
  return p;
}

int main(int argc, char** argv) {
  const char* file = NULL;
  const char* preset = NULL;
  const char* provider = NULL;
  const char* lib_path = NULL;
  int one_line = 0;
  for (int i = 1; i < argc; ++i) {
    /* An option given as the last argument, without its value, falls to the dash branch and prints
       the usage. */
    if (strcmp(argv[i], "--preset") == 0 && i + 1 < argc) {
      preset = argv[++i];
    } else if (strcmp(argv[i], "--provider") == 0 && i + 1 < argc) {
      provider = argv[++i];
    } else if (strcmp(argv[i], "--lib") == 0 && i + 1 < argc) {
      lib_path = argv[++i];
    } else if (strcmp(argv[i], "--summary") == 0) {
      one_line = 1;
    } else if (strcmp(argv[i], "-h") == 0 || strcmp(argv[i], "--help") == 0) {
      usage();
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      usage();
    } else if (!file) {
      file = argv[i];
    } else {
      usage();
    }
  }

  /* 0 means no provider. Names match case-insensitively to wire indexes 1..3: "Google" gives 3. */
  int32_t provider_index = 0;
  if (provider) {
    static const char* const names[] = {"openai", "anthropic", "google"};
    for (int k = 0; k < 3; ++k) {
      if (strcasecmp(provider, names[k]) == 0) provider_index = k + 1;
    }
    if (provider_index == 0) die(2, "unknown provider '%s' (openai, anthropic, google)", provider);
  }

  Bytes body;
  if (!file || strcmp(file, "-") == 0) {
    body = read_all(stdin, "standard input");
  } else if (!map_file(file, &body)) {
    FILE* f = fopen(file, "rb");
    if (!f) die(2, "cannot open %s", file);
    body = read_all(f, file);
    fclose(f);
  }

  void* lib = load_library(lib_path);
  compress_fn compress = (compress_fn)symbol(lib, "uniffi_quobrel_ffi_fn_func_compress");
  lib_from_bytes = (from_bytes_fn)symbol(lib, "ffi_quobrel_ffi_rustbuffer_from_bytes");
  lib_free = (free_fn)symbol(lib, "ffi_quobrel_ffi_rustbuffer_free");
  version_fn version = (version_fn)symbol(lib, "ffi_quobrel_ffi_uniffi_contract_version");
  /* Only contract version 30 is accepted, since the argument and result layouts depend on it. */
  if (version() != 30) die(2, "%s", "the library follows another binding contract version");

  Bytes provider_arg = {0};
  /* The optional provider: a tag byte, then the i32 index when present. anthropic gives 01 00 00
     00 02; none gives 00. */
  uint8_t tag = provider_index ? 1 : 0;
  bytes_append(&provider_arg, &tag, 1);
  if (provider_index) put_i32(&provider_arg, provider_index);

  Bytes preset_arg = {0};
  tag = preset ? 1 : 0;
  bytes_append(&preset_arg, &tag, 1);
  /* The optional preset: a tag byte, then an i32 length and the bytes. "fast" gives 01 00 00 00 04
     and 4 bytes. */
  if (preset) {
    size_t n = strlen(preset);
    put_i32(&preset_arg, (int32_t)n);
    bytes_append(&preset_arg, preset, n);
  }

  /* The library works on its own copy of the body: the read buffer goes before the call rather
     than staying beside it at the peak. */
  RustBuffer body_buf = lower(&body);
  /* cap 0 with a non-zero length marks a mapping. An empty read has a null data pointer, and
     free(NULL) does nothing. */
  if (body.cap == 0 && body.len > 0)
    munmap(body.data, body.len);
  else
    free(body.data);
  CallStatus status = {0, {0, 0, NULL}};
  RustBuffer result = compress(body_buf, lower(&provider_arg), lower(&preset_arg), &status);
  free(provider_arg.data);
  free(preset_arg.data);

  int exit_code = 0;
  /* Status 0 gives a result, 1 a declared error in error_buf, and any other code an unexpected
     failure whose message is in error_buf. */
  if (status.code == 0) {
    if (one_line)
      summary(&result, file ? file : "-", preset);
    else
      report(&result);
    release(result);
  } else if (status.code == 1) {
    exit_code = report_error(&status.error_buf);
    release(status.error_buf);
  } else {
    /* The message is not NUL-terminated, so its length bounds the print. */
    fprintf(stderr, "quobrel: unexpected failure: %.*s\n", (int)status.error_buf.len,
            status.error_buf.data ? (const char*)status.error_buf.data : "");
    release(status.error_buf);
    exit_code = 3;
  }
  /* Unloaded only after every buffer is released, because release calls into the library. */
  dlclose(lib);
  return exit_code;
}
