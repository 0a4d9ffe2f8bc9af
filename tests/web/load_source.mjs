// Loads one of the page's TypeScript modules for a test without a browser: bundles it with
// the page's own esbuild into a temporary folder that is removed when the tests end.
import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import path from "node:path";
import { after } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
export const webDir = path.resolve(here, "../../web");
const { build } = createRequire(path.join(webDir, "package.json"))("esbuild");
const out = mkdtempSync(path.join(tmpdir(), "page-source-"));
after(() => rmSync(out, { recursive: true, force: true }));

// `name` is the module's path below web/src without ".ts" ("plans", "map/geo").
export async function loadSource(name) {
  const file = path.join(out, `${name.replaceAll("/", "_")}.mjs`);
  await build({
    entryPoints: [path.join(webDir, "src", `${name}.ts`)],
    bundle: true,
    format: "esm",
    platform: "neutral",
    outfile: file,
    logLevel: "error",
  });
  return import(pathToFileURL(file).href);
}
