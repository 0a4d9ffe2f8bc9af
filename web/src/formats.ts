// The page-wide formats: UTC clock times, durations, levels, numbers and
// weights.

// A formatter loads its share of the ICU data (a time zone's, a currency's) into the page's
// process, so each is made on its first use: the sign-in screen needs none of them.
export function lazily<T>(make: () => T): () => T {
  let made: T | undefined;
  return () => (made ??= make());
}

const grouping = lazily(() => new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 }));
const shortDate = lazily(
  () => new Intl.DateTimeFormat("en-US", { month: "short", day: "numeric", timeZone: "UTC" }),
);

const missing = "—";

function pad2(n: number): string {
  return String(n).padStart(2, "0");
}

function readable(n: number | null | undefined): n is number {
  return typeof n === "number" && Number.isFinite(n);
}

export function formatTimeZ(time: string | null | undefined): string {
  if (!time) return "--:--";
  const at = new Date(time);
  if (Number.isNaN(at.getTime())) return "--:--";
  return `${pad2(at.getUTCHours())}:${pad2(at.getUTCMinutes())}Z`;
}

// The total is rounded before it is split, so 119.7 minutes reads 2:00, not 1:60.
export function formatDuration(minutes: number | null | undefined): string {
  if (!readable(minutes)) return "--:--";
  const total = Math.round(Math.abs(minutes));
  const sign = minutes < 0 && total > 0 ? "-" : "";
  return `${sign}${Math.floor(total / 60)}:${pad2(total % 60)}`;
}

export function formatLevel(level: number | null | undefined): string {
  if (!readable(level)) return missing;
  return `FL${String(Math.max(0, Math.round(level))).padStart(3, "0")}`;
}

export function formatNumber(n: number | null | undefined): string {
  if (!readable(n)) return missing;
  return grouping().format(Math.round(n));
}

export function formatWeight(kg: number | null | undefined, units: "kg" | "lb"): string {
  if (!readable(kg)) return missing;
  const value = units === "lb" ? kg / 0.45359237 : kg;
  return `${grouping().format(Math.round(value))} ${units}`;
}

export function formatDate(time: string | null | undefined): string {
  if (!time) return missing;
  const at = new Date(time);
  if (Number.isNaN(at.getTime())) return missing;
  return shortDate().format(at);
}

// "https://host/path" → "host/path", as the sign-in and account lines show it.
export function withoutScheme(url: string): string {
  return url.replace(/^https?:\/\//i, "");
}
