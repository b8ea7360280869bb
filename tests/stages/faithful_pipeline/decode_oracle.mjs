// Whether a JSON document sent through the pipeline still holds the document's data, read with
// the npm @toon-format/toon package.
// Usage: node decode_oracle.mjs <node_modules> <in.json> <out.json>
// In: a JSON array of cases {"input": <the document as sent to the pipeline>, "output": <the
// tool result as the pipeline sent it on>}.
// Out: a JSON array, per case {"ok": bool, "sampled": bool, "detail": <what differs, or "">}.
//
// The output may be JSON, TOON (one block, or blocks of one key set each separated by a blank
// line) or JSON whose strings hold TOON in place of arrays. Arrays may have been down-sampled:
// the kept rows must be rows of the input, in input order. A top-level object may gain
// "_sampled_from_<name>" members holding the row count of its sampled array <name>. Rows may have
// been flattened: nested objects' members as dotted names.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [nodeModules, inPath, outPath] = process.argv.slice(2);
const toon = await import(
  pathToFileURL(path.join(path.resolve(nodeModules), "@toon-format/toon/dist/index.mjs")).href);

class Mismatch extends Error {}

function decodeAny(text) {
  try {
    return JSON.parse(text);
  } catch (e) {}
  try {
    return toon.decode(text, { indentSize: 2 });
  } catch (e) {}
  // Key-set runs: TOON blocks of rows separated by a blank line.
  const blocks = text.split("\n\n");
  if (blocks.length > 1) {
    const rows = [];
    for (const block of blocks) {
      let value;
      try {
        value = toon.decode(block, { indentSize: 2 });
      } catch (e) {
        throw new Mismatch("a block reads neither as TOON nor JSON: " + e.message + "\n" + block);
      }
      if (!Array.isArray(value)) throw new Mismatch("a TOON block is not an array:\n" + block);
      rows.push(...value);
    }
    return rows;
  }
  throw new Mismatch("reads neither as JSON nor as TOON:\n" + text.slice(0, 400));
}

function isObject(v) {
  return v !== null && typeof v === "object" && !Array.isArray(v);
}

// Nested non-empty objects' members as dotted names; other values as they are.
function flat(v, prefix, out) {
  if (isObject(v) && Object.keys(v).length > 0 && prefix !== null) {
    for (const [k, x] of Object.entries(v)) flat(x, prefix === "" ? k : prefix + "." + k, out);
  } else {
    out[prefix] = v;
  }
  return out;
}
function flatObject(o) {
  const out = {};
  for (const [k, x] of Object.entries(o)) flat(x, k, out);
  return out;
}

let sampled = false;

function match(want, got, where, top) {
  if (typeof got === "string" && typeof want !== "string" && want !== null &&
      typeof want === "object")
    got = decodeAny(got);
  if (Array.isArray(want)) {
    if (!Array.isArray(got)) throw new Mismatch(where + ": an array became " + JSON.stringify(got).slice(0, 200));
    if (got.length > want.length) throw new Mismatch(where + ": " + got.length + " rows of " + want.length);
    let i = 0;
    for (let j = 0; j < got.length; ++j) {
      let found = false;
      for (; i < want.length && !found; ++i) {
        try {
          match(want[i], got[j], where + "[" + i + "]", false);
          found = true;
        } catch (e) {
          if (!(e instanceof Mismatch)) throw e;
          // A sampled array may skip this row; a full one may not.
          if (got.length === want.length) throw e;
        }
      }
      if (!found)
        throw new Mismatch(where + ": kept row " + j + " is no later row of the input: " +
                           JSON.stringify(got[j]).slice(0, 300));
    }
    if (got.length < want.length) sampled = true;
    return;
  }
  if (isObject(want)) {
    if (!isObject(got)) throw new Mismatch(where + ": an object became " + JSON.stringify(got).slice(0, 200));
    const w = flatObject(want);
    const g = flatObject(got);
    for (const k of Object.keys(g)) {
      if (Object.hasOwn(w, k)) continue;
      const sampledFrom = k.startsWith("_sampled_from_") ? k.slice("_sampled_from_".length) : null;
      if (top && sampledFrom !== null && Array.isArray(want[sampledFrom]) &&
          g[k] === want[sampledFrom].length)
        continue;
      throw new Mismatch(where + ": member " + JSON.stringify(k) + " is not in the input");
    }
    for (const k of Object.keys(w)) {
      if (!Object.hasOwn(g, k)) throw new Mismatch(where + ": member " + JSON.stringify(k) + " lost");
      match(w[k], g[k], where + "." + k, false);
    }
    return;
  }
  if (want !== got)
    throw new Mismatch(where + ": " + JSON.stringify(want) + " became " + JSON.stringify(got));
}

const cases = JSON.parse(fs.readFileSync(inPath, "utf8"));
const out = cases.map(({ input, output }) => {
  sampled = false;
  try {
    match(JSON.parse(input), decodeAny(output), "$", true);
    return { ok: true, sampled, detail: "" };
  } catch (e) {
    if (!(e instanceof Mismatch)) return { ok: false, sampled, detail: "oracle error: " + e.stack };
    return { ok: false, sampled, detail: e.message };
  }
});
fs.writeFileSync(outPath, JSON.stringify(out));
