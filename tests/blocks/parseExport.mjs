// SPDX-License-Identifier: MIT
// node parseExport.mjs ACORN PROGRAM.js: parses a program the block editor
// exported to JavaScript with acorn (from the folder ACORN), as the ES module
// it is, and prints {ast, comments} as JSON; a program that does not parse
// ends this with acorn's error and a non-zero status.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";

const [acornFolder, program] = process.argv.slice(2);
const acorn = createRequire(import.meta.url)(acornFolder);
const comments = [];
const options = { ecmaVersion: "latest", sourceType: "module", onComment: comments };
const ast = acorn.parse(readFileSync(program, "utf8"), options);
process.stdout.write(JSON.stringify({ ast, comments: comments.map(({ type, value }) => ({ type, value })) }));
