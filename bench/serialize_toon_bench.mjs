// The npm @toon-format/toon encoder on the table serialize_toon_bench.cpp hands it.
// Usage: node serialize_toon_bench.mjs <node_modules> <table.json>
// Prints one JSON line: seconds per encode of the parsed table, and per JSON.parse + encode.
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [nodeModules, file] = process.argv.slice(2);
const toon = await import(
  pathToFileURL(path.join(path.resolve(nodeModules), "@toon-format/toon/dist/index.mjs")).href);
const text = fs.readFileSync(file, "utf8");
const options = { delimiter: ",", indentSize: 2 };

function time(fn) {
  fn();  // warm up
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  do {
    fn();
    runs++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  } while (elapsed < 1.0);
  return elapsed / runs;
}

const table = JSON.parse(text);
const encode = time(() => toon.encode(table, options));
const parseEncode = time(() => toon.encode(JSON.parse(text), options));
console.log(JSON.stringify({ encode, parse_encode: parseEncode }));
