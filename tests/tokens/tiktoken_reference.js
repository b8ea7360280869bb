// Generates a deterministic set of texts and counts their tokens with the npm tiktoken package
// for each published encoding. Usage: node tiktoken_reference.js <node_modules> <out> [count]
// Output (little-endian): u32 text count, then per text: u32 byte length, the UTF-8 bytes, and
// per encoding in ENCODINGS order: u32 token count and the token ids (u32 each).
"use strict";
const fs = require("fs");
const path = require("path");

const nodeModules = path.resolve(process.argv[2]);
const outPath = process.argv[3];
const randomCount = Number(process.argv[4] || 2400);
const { Tiktoken } = require(path.join(nodeModules, "tiktoken/lite/tiktoken.cjs"));
const load = (name) => require(path.join(nodeModules, "tiktoken/encoders", name + ".json"));

const ENCODINGS = ["o200k_harmony", "o200k_base", "cl100k_base", "p50k_base", "p50k_edit", "r50k_base"];

function harmonySpecials(base) {
  const named = {
    "<|startoftext|>": 199998, "<|endoftext|>": 199999, "<|return|>": 200002,
    "<|constrain|>": 200003, "<|channel|>": 200005, "<|start|>": 200006, "<|end|>": 200007,
    "<|message|>": 200008, "<|call|>": 200012,
  };
  const ids = new Set(Object.values(named));
  const out = { ...base.special_tokens, ...named };
  for (let id = 200000; id <= 201087; id++) if (!ids.has(id)) out[`<|reserved_${id}|>`] = id;
  return out;
}

// Seeded generator (mulberry32).
let seed = 0x5eed1234;
function rand() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const pick = (a) => a[Math.floor(rand() * a.length)];
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
const rep = (f, n) => Array.from({ length: n }, f).join("");

const englishWords = ["the", "quick", "brown", "fox", "jumps", "over", "lazy", "dog", "request",
  "token", "counting", "Hello", "World", "API", "JSON", "don", "isn", "they", "we", "you",
  "HTTPServer", "camelCase", "snake_case", "XMLHttpRequest", "iPhone", "McDonald", "a", "I"];
const contractions = ["'s", "'t", "'re", "'ve", "'m", "'ll", "'d", "'S", "'T", "'RE", "'Re", "'rE",
  "'VE", "'M", "'LL", "'Ll", "'D", "'\u017f", "'x", "'", "''", "'ss", "'lls", "'dd"];
const unicodeWords = ["café", "naïve", "Straße", "ſtraße", "Ǆemal", "ǅemal", "ǆ", "ΑΘΗΝΑ",
  "Ελληνικά", "привет", "МОСКВА", "שלום", "مرحبا", "हिन्दी", "नमस्ते", "ภาษาไทย", "中文字符",
  "日本語のテキスト", "カタカナー", "한국어", "ʰʲʷ", "ᵃᵇᶜ", "Ⅻ", "ﬁle", "İstanbul", "ǈ", "ᾈ",
  "e\u0301", "A\u0308\u0301", "\u0301\u0302", "Z\u0335a\u0336", "각", "𝐀𝐁𝐂", "𝒶𝒷", "𐐀𐐨",
  "ꙮ", "ǂʔ", "ⓐⓑ", "ÅNGSTRÖM", "ﬀ", "ꜰ", "ⅰⅱ", "ğüşçö"];
const numbers = ["0", "7", "42", "123", "1234", "12345678901", "3.14159", "1,000,000", "٣٤٥",
  "１２３", "²³", "½", "Ⅻ", "〇", "۱۲", "௰", "0x1F", "1e-10", "2024-07-18"];
const spaces = [" ", "  ", "   ", "\t", "\t\t", "\n", "\n\n", "\r\n", "\r\n\r\n", "\r", "\v", "\f",
  "\u00a0", "\u3000", "\u2003", "\u0085", "\u2028", "\u2029", "\u1680", "\u202f", "\u205f",
  " \n", "\n ", " \t\n  ", "\t \r\n\t", "    ", "\u00a0 ", " \u3000"];
const punct = [".", ",", "!", "?", "...", "—", "–", "“", "”", "…", "(", ")", "{", "}", "[", "]",
  "/", "//", "/*", "*/", "->", "=>", "::", "#", "@", "$", "%", "^", "&", "*", "-", "+", "=", "<",
  ">", "<|", "|>", "|", "~", "`", "```", "\\", "\"", ";", ":", "_", "¿", "¡", "«", "»", "€", "£",
  "©", "™", "°", "§", "•", "→", "∑", "√", "≠", "\u200b", "\u200d", "\ufeff", "\ufffd", "\u00ad"];
const emoji = ["😀", "👍", "👍🏽", "❤️", "👨‍👩‍👧", "🇫🇷", "🤖", "✅", "🔥", "☃", "⭐", "🧑🏿‍💻"];
const oddButValid = ["\u0000", "\u0001", "\u007f", "\u0080", "\u009f", "\ue000", "\uf8ff",
  "\ufffe", "\uffff", "\u{10ffff}", "\u{e0001}", "\u{1d173}", "\u{f0000}", "\u034f", "\u180e",
  "\u2060", "\u061c"];
const code = [
  "function add(a, b) {\n  return a + b;\n}\n",
  "def main():\n    print(\"hello\")  # comment\n\n\nif __name__ == '__main__':\n\tmain()\n",
  "#include <stdio.h>\nint main(void){printf(\"%d\\n\", 42);return 0;}",
  "SELECT id, name FROM users WHERE age >= 18 ORDER BY name DESC;",
  "{\"model\":\"gpt-4o\",\"messages\":[{\"role\":\"user\",\"content\":\"Hi\"}],\"n\":1}",
  "<div class=\"a\"><span>text</span></div>",
  "2024-01-01T12:00:00Z ERROR [main] Connection refused (errno=111)\n",
  "diff --git a/x b/x\n--- a/x\n+++ b/x\n@@ -1,3 +1,3 @@\n-old\n+new\n",
  "https://example.com/path/to/file?q=1&r=2#frag",
  "C:\\Users\\name\\file.txt",
  "aGVsbG8gd29ybGQgdGhpcyBpcyBiYXNlNjQ=",
  "let x: Vec<u8> = vec![1, 2, 3]; // don't",
];
const allSpecials = Object.keys(harmonySpecials(load("o200k_base")))
  .concat(Object.keys(load("cl100k_base").special_tokens))
  .concat(Object.keys(load("p50k_edit").special_tokens));
const nearSpecials = ["<|endoftext|", "<|endoftext", "|endoftext|>", "<|ENDOFTEXT|>",
  "<<|endoftext|>>", "<|endoftext|><|endoftext|>", "<|reserved_199|>", "<|reserved_201088|>",
  "<| endoftext|>", "<|im_start|>"];

function piece() {
  const r = rand();
  if (r < 0.18) return pick(englishWords);
  if (r < 0.26) return pick(contractions);
  if (r < 0.38) return pick(unicodeWords);
  if (r < 0.45) return pick(numbers);
  if (r < 0.60) return pick(spaces);
  if (r < 0.70) return pick(punct);
  if (r < 0.74) return pick(emoji);
  if (r < 0.77) return pick(oddButValid);
  if (r < 0.81) return pick(code);
  if (r < 0.86) return pick(allSpecials);
  if (r < 0.88) return pick(nearSpecials);
  if (r < 0.90) return rep(() => pick(["a", "b", "z", "é", "字", "Q"]), int(20, 300));
  if (r < 0.92) return rep(() => pick(spaces), int(2, 40));
  if (r < 0.94) return rep(() => String(int(0, 9)), int(4, 60));
  if (r < 0.96) return pick(["a", " ", "!", "\n", "字", "0", "'", "/"]).repeat(int(2, 400));
  if (r < 0.98) return String.fromCodePoint(int(0x20, 0x7e), int(0x20, 0x7e), int(0xa0, 0x24f));
  if (r < 0.99) return rep(() => pick(emoji), int(2, 8));
  // Runs of kana, Hangul, CJK, Cyrillic and Latin-1 letters: long pieces of multi-byte letters.
  const ranges = [[0x3041, 0x30ff], [0xac00, 0xd7a3], [0x4e00, 0x9fff], [0x4e00, 0x4fff], [0x430, 0x44f], [0xc0, 0xff]];
  const [lo, hi] = pick(ranges);
  return rep(() => String.fromCodePoint(int(lo, hi)), int(2, 80));
}

function makeText() {
  const n = int(1, 40);
  let s = "";
  for (let i = 0; i < n; i++) {
    s += piece();
    if (rand() < 0.5) s += " ";
  }
  return s;
}

const fixed = [
  "", " ", "  ", "a", "hello world", "Hello, World!", "don't", "DON'T", "I'M", "they're",
  "THEY'RE", "it'S", "'s", "'S", "'ſ", "x'ſ", "A'ſ", "\n", "\r\n", " \n ", "a  b", "a \u00a0b",
  "\u3000中文", "\t\tfoo", "foo\t", "123456789", "１２３４", "<|endoftext|>",
  "a<|endoftext|>b", "  <|endoftext|>  ", "<|endoftext|><|endofprompt|>", "<|fim_prefix|>x",
  "<|start|>user<|message|>Hi<|end|>", "<|reserved_200018|>", "<|reserved_201087|>",
  "e\u0301\u0301", "\u0301ABC def", "\u0301abc", "ABC\u0301def", "ǅemal'S", "HTTPServer's",
  "ʰello", "ヲー", "a".repeat(5000), " ".repeat(3000), "!".repeat(2000), "\n".repeat(500),
  "字".repeat(1000), "ab".repeat(1500), "\u00a0".repeat(100) + "x",
];

const texts = fixed.slice();
// Every special token of every encoding, inside text.
const around = [["", ""], ["x", "y"], [" ", "\n"], ["don't ", "'s"], ["字", "字"], ["<", ">"],
  ["\r\n", "  "], ["<|", "|>"], ["123", "456"], ["😀", "\u0301"]];
[...new Set(allSpecials)].forEach((sp, i) => {
  const [pre, post] = around[i % around.length];
  texts.push(pre + sp + post);
});
for (let i = 0; i < randomCount; i++) texts.push(makeText());

const encoders = ENCODINGS.map((name) => {
  if (name === "o200k_harmony") {
    const base = load("o200k_base");
    return new Tiktoken(base.bpe_ranks, harmonySpecials(base), base.pat_str);
  }
  const e = load(name);
  return new Tiktoken(e.bpe_ranks, e.special_tokens, e.pat_str);
});

const chunks = [];
const head = Buffer.alloc(4);
head.writeUInt32LE(texts.length);
chunks.push(head);
for (const t of texts) {
  const bytes = Buffer.from(t, "utf8");
  const rec = Buffer.alloc(4 + bytes.length);
  rec.writeUInt32LE(bytes.length, 0);
  bytes.copy(rec, 4);
  chunks.push(rec);
  for (const enc of encoders) {
    const ids = enc.encode(t, "all");
    const out = Buffer.alloc(4 + 4 * ids.length);
    out.writeUInt32LE(ids.length, 0);
    ids.forEach((id, i) => out.writeUInt32LE(id, 4 + 4 * i));
    chunks.push(out);
  }
}
encoders.forEach((e) => e.free());
fs.writeFileSync(outPath, Buffer.concat(chunks));
