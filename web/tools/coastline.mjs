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

// The data keeps rings that cross the date line whole, with longitudes that
// jump between +180 and −180. Such a ring is first made continuous (its
// longitudes may then run past ±180).
function unwrap(ring) {
  const out = [ring[0]];
  let offset = 0;
  for (let i = 1; i < ring.length; i++) {
    const d = ring[i][0] - ring[i - 1][0];
    if (d > 180) offset -= 360;
    else if (d < -180) offset += 360;
    out.push([ring[i][0] + offset, ring[i][1]]);
  }
  return { ring: out, turns: offset !== 0 };
}

// Sutherland–Hodgman against one meridian: keeps the side where
// side * (lon − limit) ≤ 0.
function clip(ring, limit, side) {
  const inside = ([lon]) => side * (lon - limit) <= 0;
  const out = [];
  for (let i = 0; i < ring.length; i++) {
    const a = ring[i];
    const b = ring[(i + 1) % ring.length];
    if (inside(a)) out.push(a);
    if (inside(a) !== inside(b)) {
      const f = (limit - a[0]) / (b[0] - a[0]);
      out.push([limit, a[1] + (b[1] - a[1]) * f]);
    }
  }
  return out;
}
const inWorld = (ring) => clip(clip(ring, 180, 1), -180, -1);

// A ring that goes round the pole (Antarctica) is closed along the pole, so
// that its fill reaches the bottom of the map; a ring that crosses the date
// line becomes one piece on each side of it.
function pieces(source) {
  const { ring, turns } = unwrap(source);
  if (turns) {
    const i = ring.findIndex((p, k) => k > 0 && Math.abs(source[k][0] - source[k - 1][0]) > 180);
    const [lon0, lat0] = source[i - 1];
    const [, lat1] = source[i];
    const east = lon0 > 0 ? 180 : -180;
    const pole = lat0 < 0 ? -90 : 90;
    return [[...source.slice(0, i), [east, lat0], [east, pole], [-east, pole], [-east, lat1], ...source.slice(i)]];
  }
  const lons = ring.map(([lon]) => lon);
  if (Math.max(...lons) <= 180 && Math.min(...lons) >= -180) return [source];
  const shift = Math.max(...lons) > 180 ? -360 : 360;
  return [inWorld(ring), inWorld(ring.map(([lon, lat]) => [lon + shift, lat]))].filter((r) => r.length >= 3);
}

const rings = [];
const land = feature(topology, topology.objects.land);
for (const item of land.features) {
  const geometry = item.geometry;
  const polygons = geometry.type === "Polygon" ? [geometry.coordinates] : geometry.coordinates;
  for (const polygon of polygons) {
    for (const piece of polygon.flatMap(pieces)) {
      const flat = [];
      for (const [lon, lat] of piece) {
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
