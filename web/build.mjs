// Bundles the page into OUT_DIR: index.html, one script, one stylesheet and
// the web fonts, every asset under /assets/ with a content hash in its name.
//   node build.mjs OUT_DIR [--radio-origin=https://…] [--radio-stream-cors=1]
import { build } from "esbuild";
import { mkdir, readFile, readdir, rm, writeFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? path.join(here, "dist"));
const option = (name, fallback) =>
  process.argv.find((a) => a.startsWith(`--${name}=`))?.slice(name.length + 3) ?? fallback;
// The radio station's address, shown in the settings; the same origin the
// page's content-security policy allows for its stream.
const radioOrigin = option("radio-origin", "https://radio.tarnel-airlines.example");
// Whether the station's stream is known to send CORS headers: only then may
// the player route it through its Web Audio gain stage.
const radioStreamCors = option("radio-stream-cors", "0") === "1";

// The page's budget: a bundle that grows past it is a mistake to look at.
const budget = { script: 200_000, style: 40_000, total: 600_000 };

await rm(out, { recursive: true, force: true });
await mkdir(path.join(out, "assets"), { recursive: true });

const result = await build({
  absWorkingDir: here,
  entryPoints: [
    { in: "src/main.tsx", out: "index" },
    { in: "src/styles/index.css", out: "index" },
  ],
  bundle: true,
  minify: true,
  format: "esm",
  target: ["es2022", "safari16"],
  jsx: "automatic",
  jsxImportSource: "preact",
  outdir: path.join(out, "assets"),
  entryNames: "[name]-[hash]",
  assetNames: "[name]-[hash]",
  loader: { ".woff2": "file", ".woff": "file" },
  define: {
    __RADIO_ORIGIN__: JSON.stringify(radioOrigin),
    __RADIO_STREAM_CORS__: JSON.stringify(radioStreamCors),
  },
  metafile: true,
  legalComments: "none",
  logLevel: "warning",
});

const outputs = Object.keys(result.metafile.outputs).map((p) => path.basename(p));
const script = outputs.find((n) => /^index-.*\.js$/.test(n));
const style = outputs.find((n) => /^index-.*\.css$/.test(n));
if (!script || !style) throw new Error("the bundle lacks its script or stylesheet");

const template = await readFile(path.join(here, "index.html"), "utf8");
await writeFile(
  path.join(out, "index.html"),
  template.replace("%SCRIPT%", script).replace("%STYLE%", style),
);

const files = await readdir(path.join(out, "assets"));
const fonts = files.filter((n) => /\.woff2?$/.test(n));
if (files.length !== 2 + fonts.length || fonts.length !== 14) {
  throw new Error(`unexpected page files: ${files.join(", ")}`);
}
let total = (await readFile(path.join(out, "index.html"))).length;
const sizes = {};
for (const name of files) {
  const size = (await readFile(path.join(out, "assets", name))).length;
  sizes[name] = size;
  total += size;
}
const over = [];
if (sizes[script] > budget.script) over.push(`script ${sizes[script]} > ${budget.script}`);
if (sizes[style] > budget.style) over.push(`stylesheet ${sizes[style]} > ${budget.style}`);
if (total > budget.total) over.push(`total ${total} > ${budget.total}`);
if (over.length) throw new Error(`page over its budget: ${over.join("; ")}`);
console.log(`page: script ${sizes[script]} B, stylesheet ${sizes[style]} B, total ${total} B`);
