// The flight as the live, summary and filed screens read it, and the rules
// that turn it into their lines.
import { formatLevel, formatNumber, formatWeight, lazily } from "./formats";
import type { FlightView } from "./types";

export interface BlockMark {
  at: string | null;
  fuelKg?: number | null;
}

export interface FlightEvent {
  at: string;
  code: string;
  message: string;
}

export interface Uplink {
  id: string | number;
  kind: string;
  from: string;
  body: string;
  at: string;
}

export interface LiveData {
  altitudeFt: number | null;
  flightLevel: number | null;
  gsKt: number | null;
  vsFpm: number | null;
  fuelKg: number | null;
  onGround: boolean | null;
  paused: boolean | null;
}

export interface FlightDetails extends FlightView {
  ctx: FlightView["ctx"] & {
    aircraft?: { icaoType: string; registration: string } | null;
    altIcao?: string | null;
    cruiseLevel?: number | null;
    schedOut?: string | null;
    schedIn?: string | null;
    plannedFuelKg?: number | null;
  };
  out?: BlockMark;
  off?: BlockMark;
  on?: BlockMark;
  in?: BlockMark;
  live?: LiveData | null;
  distanceNm?: number | null;
  cruiseLevel?: number | null;
  landingRateFpm?: number | null;
  landingG?: number | null;
  touchdownPitch?: number | null;
  bounces?: number | null;
  actualArrIcao?: string | null;
  diverted?: boolean;
  zfwKg?: number | null;
  towKg?: number | null;
  ldwKg?: number | null;
  blockMinutes?: number | null;
  airMinutes?: number | null;
  fuelUsedKg?: number | null;
  delayMinutes?: number | null;
  score?: number | null;
  events?: FlightEvent[];
  inbox?: Uplink[];
  queued?: number;
  lastReportOkAt?: string | null;
  lastError?: string | null;
  filing?: boolean;
}

export interface FiledRecord {
  result: { pirepId: string | number; state: string; score: number | null; url?: string | null };
  callsign: string;
}

export interface Money {
  payCents: number;
  revenueCents: number;
  fuelCents: number;
  landingFeeCents: number;
  netCents: number;
}

export interface FinanceSummary {
  last: { pirepId: string | number; money: Money } | null;
  days30: { flights: number; payCents: number };
}

export const uplinkKindLabels: Record<string, string> = {
  TELEX: "Telex",
  LOADSHEET: "Loadsheet",
  WEATHER: "Weather",
  GATE: "Gate",
  FREE_TEXT: "Message",
};

export const delayCodeThresholdMinutes = 15;

export const delayCodes: [string, string][] = [
  ["06", "No gate or stand available"],
  ["09", "Scheduled ground time below minimum"],
  ["11", "Late check-in, after deadline"],
  ["12", "Late check-in, congestion"],
  ["13", "Check-in error"],
  ["14", "Oversales or booking errors"],
  ["15", "Boarding, missing passengers"],
  ["16", "Commercial publicity or passenger convenience"],
  ["17", "Catering order"],
  ["18", "Baggage processing"],
  ["21", "Cargo documentation"],
  ["31", "Aircraft documentation late or inaccurate"],
  ["32", "Loading or unloading"],
  ["33", "Loading equipment"],
  ["34", "Servicing equipment"],
  ["35", "Aircraft cleaning"],
  ["36", "Fueling or defueling"],
  ["37", "Catering late or incorrect"],
  ["38", "ULD containers or pallets"],
  ["39", "Technical equipment"],
  ["41", "Aircraft defects"],
  ["42", "Scheduled maintenance, late release"],
  ["43", "Non-scheduled maintenance"],
  ["44", "Spares and maintenance equipment"],
  ["45", "AOG spares"],
  ["46", "Aircraft change, technical"],
  ["47", "Standby aircraft"],
  ["51", "Damage during flight operations"],
  ["52", "Damage during ground operations"],
  ["55", "Departure control system"],
  ["57", "Flight plan system"],
  ["61", "Flight plan, late completion or change"],
  ["62", "Operational requirements, fuel or load change"],
  ["63", "Late crew boarding or departure procedures"],
  ["64", "Flight deck crew shortage"],
  ["65", "Flight deck crew special request"],
  ["66", "Late cabin crew boarding"],
  ["67", "Cabin crew shortage"],
  ["68", "Cabin crew error or special request"],
  ["69", "Captain request for security check"],
  ["71", "Weather at departure"],
  ["72", "Weather at destination"],
  ["73", "Weather en route or at alternate"],
  ["75", "De-icing"],
  ["76", "Snow, ice, or water removal at the airport"],
  ["77", "Ground handling slowed by weather"],
  ["81", "ATC flow control, en route demand"],
  ["82", "ATC flow control, staffing or equipment"],
  ["83", "ATC flow control, destination restriction"],
  ["84", "ATC flow control, destination weather"],
  ["85", "Mandatory security"],
  ["86", "Immigration, customs, or health"],
  ["87", "Airport facilities"],
  ["88", "Restrictions at destination airport"],
  ["89", "Restrictions at departure airport"],
  ["91", "Waiting for connecting load"],
  ["92", "Through check-in error"],
  ["93", "Aircraft rotation, late inbound"],
  ["94", "Cabin crew rotation"],
  ["95", "Crew rotation"],
  ["96", "Operations control"],
  ["97", "Industrial action, own airline"],
  ["98", "Industrial action, outside own airline"],
  ["99", "Other"],
];

const errorCodes = new Set([
  "HARD_LANDING",
  "TAILSTRIKE",
  "TELEPORT",
  "SLEW",
  "CRASH",
  "REFUEL_AIRBORNE",
  "OVERSPEED",
  "STALL",
  "SIM_RATE",
]);
const blockCodes = new Set(["OUT", "OFF", "ON", "IN"]);

export function eventTone(code: string): "block" | "fault" | null {
  if (blockCodes.has(code)) return "block";
  return errorCodes.has(code) ? "fault" : null;
}

export function needsDelayCode(delayMinutes: number | null | undefined): boolean {
  return typeof delayMinutes === "number" && delayMinutes > delayCodeThresholdMinutes;
}

export function scoreTone(score: number): { label: string; tone: "ok" | "warn" | "bad" } {
  if (score >= 85) return { label: "Good", tone: "ok" };
  if (score >= 70) return { label: "Fair", tone: "warn" };
  return { label: "Needs review", tone: "bad" };
}

const dollars = lazily(
  () =>
    new Intl.NumberFormat("en-US", {
      style: "currency",
      currency: "USD",
      maximumFractionDigits: 0,
      minimumFractionDigits: 0,
    }),
);

export function formatMoney(cents: number): string {
  return dollars().format(Math.round(cents / 100) + 0);
}

const known = (n: number | null | undefined): n is number => typeof n === "number" && Number.isFinite(n);

export function altitudeText(live: LiveData | null | undefined): string {
  if (!live) return "—";
  if (live.onGround) return "Ground";
  if (known(live.altitudeFt) && live.altitudeFt >= 18000) return formatLevel(live.flightLevel);
  return known(live.altitudeFt) ? `${formatNumber(live.altitudeFt)} ft` : "—";
}

export function verticalSpeedText(vs: number | null | undefined): string {
  if (!known(vs)) return "—";
  return `${Math.round(vs) > 0 ? "+" : ""}${formatNumber(vs)} fpm`;
}

// "Fuel used": the used fuel, then the comparison with the planned fuel when
// the flight has one.
export function fuelUsedText(used: number | null | undefined, planned: number | null | undefined, units: "kg" | "lb") {
  let text = formatWeight(used, units);
  if (!known(planned) || planned === 0) return text;
  text += ` vs ${formatWeight(planned, units)} planned`;
  if (known(used)) {
    const percent = Math.round(((used - planned) / planned) * 100) + 0;
    text += ` (${percent > 0 ? "+" : ""}${percent}%)`;
  }
  return text;
}

export function reportStatus(f: Pick<FlightDetails, "lastError" | "queued" | "lastReportOkAt">, timeZ: (t: string) => string) {
  if (f.lastError) return `Reporting paused: ${f.lastError}`;
  if (known(f.queued) && f.queued > 0) return `${f.queued} ${f.queued === 1 ? "update" : "updates"} waiting to send`;
  if (f.lastReportOkAt) return `Last report sent ${timeZ(f.lastReportOkAt)}`;
  return "Waiting for the first report";
}

export interface PaySummary {
  headline: string;
  earned: boolean;
  figures: { label: string; cents: number }[];
  footer: string;
}

export function paySummary(finance: FinanceSummary | null, pirepId: string | number): PaySummary | null {
  if (!finance) return null;
  const last = finance.last;
  const mine = last !== null && last !== undefined && String(last.pirepId) === String(pirepId);
  const flights = finance.days30?.flights ?? 0;
  const footer = `Last 30 days: ${flights === 1 ? "1 flight" : `${flights} flights`}, ${formatMoney(finance.days30?.payCents ?? 0)} pay`;
  if (!mine || !last) {
    return { headline: "Pay is booked once the report is accepted.", earned: false, figures: [], footer };
  }
  const m = last.money;
  return {
    headline: `You earned ${formatMoney(m.payCents)} on this flight`,
    earned: true,
    figures: [
      { label: "Revenue", cents: m.revenueCents },
      { label: "Fuel", cents: m.fuelCents },
      { label: "Landing", cents: m.landingFeeCents },
      { label: "Net", cents: m.netCents },
    ],
    footer,
  };
}
