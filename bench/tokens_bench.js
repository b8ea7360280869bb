// The npm tiktoken package's counting speed on the same files as tokens_bench.cpp.
// Usage: node tokens_bench.js <node_modules> <encoding> <file>...
"use strict";
const fs = require("fs");
const path = require("path");
const nodeModules = path.resolve(process.argv[2]);
const { Tiktoken } = require(path.join(nodeModules, "tiktoken/lite/tiktoken.cjs"));
const e = require(path.join(nodeModules, "tiktoken/encoders", process.argv[3] + ".json"));
const enc = new Tiktoken(e.bpe_ranks, e.special_tokens, e.pat_str);
for (const file of process.argv.slice(4)) {
  const text = fs.readFileSync(file, "utf8");
  let tokens = enc.encode(text, "all").length;  // warm up
  let runs = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  do {
    tokens = enc.encode(text, "all").length;
    runs++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  } while (elapsed < 0.5);
  console.log(JSON.stringify({ file, bytes: Buffer.byteLength(text), tokens, seconds: elapsed / runs }));
}
enc.free();
