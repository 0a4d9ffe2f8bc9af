// Writes the live map's land outline, src/map/coastline.json, from Natural
// Earth's 1:110m land polygons (the world-atlas package, public domain).
//   node tools/coastline.mjs
// The output is an array of closed rings, each a flat list lon, lat, lon,
// lat, … in degrees with one decimal. Holes (inland seas) are rings of their
// own: the map fills the outline with the even-odd rule.
import { readFile, writeFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { feature } from "topojson-client";

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const topology = JSON.parse(await readFile(require.resolve("world-atlas/land-110m.json"), "utf8"));
const out = path.join(here, "..", "src", "map", "coastline.json");

const round = (v) => Math.round(v * 10) / 10 + 0; // + 0 turns -0 into 0

// A ring that wraps the whole globe (Antarctica) leaves the data with a jump
// from +180 back to −180; it is closed along the pole instead, so that the
// fill reaches the bottom of the map.
function closeAroundPole(ring) {
  for (let i = 1; i < ring.length; i++) {
    const [lon0, lat0] = ring[i - 1];
    const [lon1, lat1] = ring[i];
    if (Math.abs(lon1 - lon0) <= 180) continue;
    const east = lon0 > 0 ? 180 : -180;
    const pole = lat0 < 0 ? -90 : 90;
    return [
      ...ring.slice(0, i),
      [east, lat0],
      [east, pole],
      [-east, pole],
      [-east, lat1],
      ...ring.slice(i),
    ];
  }
  return ring;
}

const rings = [];
const land = feature(topology, topology.objects.land);
for (const item of land.features) {
  const geometry = item.geometry;
  const polygons = geometry.type === "Polygon" ? [geometry.coordinates] : geometry.coordinates;
  for (const polygon of polygons) {
    for (const source of polygon) {
      const flat = [];
      for (const [lon, lat] of closeAroundPole(source)) {
        const x = round(lon);
        const y = round(lat);
        const n = flat.length;
        if (n >= 2 && flat[n - 2] === x && flat[n - 1] === y) continue;
        flat.push(x, y);
      }
      // Closed: the last point repeats the first.
      if (flat[0] !== flat[flat.length - 2] || flat[1] !== flat[flat.length - 1]) flat.push(flat[0], flat[1]);
      if (flat.length >= 8) rings.push(flat);
    }
  }
}

const text = JSON.stringify(rings);
await writeFile(out, `${text}\n`);
const points = rings.reduce((n, r) => n + r.length / 2, 0);
const largest = Math.max(...rings.map((r) => r.length / 2));
console.log(`coastline: ${rings.length} rings, ${points} points (largest ${largest}), ${text.length} characters`);
