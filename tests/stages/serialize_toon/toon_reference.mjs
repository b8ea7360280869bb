// Reference TOON texts from the npm @toon-format/toon package.
// Usage: node toon_reference.mjs <node_modules> <in.json> <out.json>
// In: a JSON array of cases {"json": <table as JSON text>, "toon": [<TOON texts of the table>]}.
// Out: a JSON array, per case {"reference": <encode of the table, or null on error>,
// "decoded": [<per TOON text: true when decode deep-equals the table, else an error text>]}.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [nodeModules, inPath, outPath] = process.argv.slice(2);
const toon = await import(
  pathToFileURL(path.join(path.resolve(nodeModules), "@toon-format/toon/dist/index.mjs")).href);

// Numbers compare by value (so 1.50 equals 1.5 and -0 equals 0); objects by their key sets.
function same(a, b) {
  if (typeof a === "number" || typeof b === "number") return a === b;
  if (a === null || b === null || typeof a !== "object" || typeof b !== "object") return a === b;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) return a.length === b.length && a.every((x, i) => same(x, b[i]));
  const ka = Object.keys(a);
  const kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => Object.hasOwn(b, k) && same(a[k], b[k]));
}

const cases = JSON.parse(fs.readFileSync(inPath, "utf8"));
const out = cases.map(({ json, toon: texts }) => {
  const table = JSON.parse(json);
  let reference = null;
  try {
    reference = toon.encode(table, { delimiter: ",", indentSize: 2 });
  } catch (e) {
    reference = null;
  }
  const decoded = texts.map((text) => {
    try {
      const back = toon.decode(text, { indentSize: 2 });
      return same(back, table) ? true : "decoded to " + JSON.stringify(back);
    } catch (e) {
      return "decode failed: " + e.message;
    }
  });
  return { reference, decoded };
});
fs.writeFileSync(outPath, JSON.stringify(out));
