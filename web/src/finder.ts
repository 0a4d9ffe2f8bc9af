// What the variable finder screen makes of the back end's finder status.
import type { FinderRow, FinderStatus } from "./types";

export const finderWatchLimit = 4096;
export const finderPollMs = 500;

export const emptyFinderStatus: FinderStatus = {
  running: false,
  health: null,
  total: 0,
  nowMs: 0,
  overflow: false,
  capped: false,
  rows: [],
};

export function finderAge(nowMs: number, lastChangedMs: number): string {
  const s = Math.max(0, Math.floor((nowMs - lastChangedMs) / 1000));
  if (s < 2) return "just now";
  if (s < 60) return `${s} s ago`;
  return `${Math.floor(s / 60)} min ago`;
}

export function finderWarnings(status: FinderStatus): string[] {
  const warnings: string[] = [];
  if (status.overflow) {
    warnings.push("Too many variables changed at once and some changes were dropped. Move one switch at a time.");
  }
  if (status.capped) {
    warnings.push(
      `This aircraft has more variables than the finder can watch; only the first ${finderWatchLimit.toLocaleString("en-US")} are listed.`,
    );
  }
  return warnings;
}

// The live rows in the order received, then the pinned variables that are
// not among them, in pinning order; both through the same filter.
export function visibleFinderRows(
  rows: FinderRow[],
  pinned: ReadonlyMap<string, FinderRow>,
  filter: string,
): FinderRow[] {
  const needle = filter.trim().toLowerCase();
  const passes = (row: FinderRow) => needle === "" || row.name.toLowerCase().includes(needle);
  const live = rows.filter(passes);
  const shown = new Set(live.map((row) => row.name));
  const kept = [...pinned.values()].filter((row) => !shown.has(row.name) && passes(row));
  return [...live, ...kept];
}

// A TOML basic string: quotes, backslashes and control characters are
// escaped so a name can never end the string or add lines of its own.
export function tomlString(text: string): string {
  const body = text.replace(/["\\\u0000-\u001f\u007f]/g, (c) => {
    if (c === '"') return '\\"';
    if (c === "\\") return "\\\\";
    return `\\u${c.charCodeAt(0).toString(16).padStart(4, "0")}`;
  });
  return `"${body}"`;
}

export function finderProfileText(names: string[]): string {
  return names.map((name) => `[[var]]\nget = ${tomlString(name)}\nclass = "state"\n`).join(" ");
}
