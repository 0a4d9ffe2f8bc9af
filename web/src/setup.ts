// The flight setup's rules: the checks of the form, the fleet's order and
// automatic choice, the hint beside the start button and the start request.
import type { AircraftRef, DepartureCheck, OfpSummary, SetupPlan, SimStatus } from "./types";

export const airportPattern = /^[A-Z0-9]{4}$/;
export const flightNumberPattern = /^[A-Z0-9]{1,7}$/;

export const networkOptions: { value: string; label: string }[] = [
  { value: "OFFLINE", label: "Offline" },
  { value: "VATSIM", label: "VATSIM" },
  { value: "PILOTEDGE", label: "PilotEdge" },
  { value: "MFLY", label: "MFLY" },
];

// A flight plan's flight number without the airline's three-letter prefix
// ("ABC123" → "123"); other kinds start without one.
export function startFlightNumber(plan: SetupPlan): string {
  return plan.kind === "ofp" ? plan.flightNumber.replace(/^[A-Z]{3}(?=\d)/, "") : "";
}

const dayMs = 86_400_000;

// A bid's departure time of day ("HH:MM", UTC) as a full time on the day
// that puts it nearest to now: a 00:10 departure started at 23:55 is
// tomorrow's, a 23:50 one started at 00:05 yesterday's. Anything else is
// null.
export function bidDepartureTime(std: string | null | undefined, now: number): string | null {
  const m = /^(\d{2}):(\d{2})$/.exec(std ?? "");
  if (!m) return null;
  const hours = Number(m[1]);
  const minutes = Number(m[2]);
  if (hours > 23 || minutes > 59) return null;
  const today = new Date(now);
  const base = Date.UTC(today.getUTCFullYear(), today.getUTCMonth(), today.getUTCDate(), hours, minutes);
  let best = base;
  for (const candidate of [base - dayMs, base + dayMs]) {
    if (Math.abs(candidate - now) < Math.abs(best - now)) best = candidate;
  }
  return new Date(best).toISOString();
}

// The plan's fuel is the trip fuel plus the taxi fuel; without a trip fuel
// there is no plan to compare with.
export function plannedFuelKg(ofp: OfpSummary | null): number | null {
  if (!ofp || typeof ofp.tripFuelKg !== "number") return null;
  return ofp.tripFuelKg + (typeof ofp.taxiFuelKg === "number" ? ofp.taxiFuelKg : 0);
}

// The type the fleet is asked for: the plan's only type, else the chosen one.
export function fleetQueryType(plan: SetupPlan, typeFilter: string): string | null {
  if (plan.types.length === 1) return plan.types[0];
  return typeFilter || null;
}

export function keepEligible(plan: SetupPlan, fleet: AircraftRef[]): AircraftRef[] {
  return plan.types.length > 1 ? fleet.filter((a) => plan.types.includes(a.icaoType)) : fleet;
}

const byRegistration = (a: AircraftRef, b: AircraftRef) => a.registration.localeCompare(b.registration);

// Aircraft at the departure first, then the others; each group by
// registration. A chosen type hides the others.
export function orderFleet(fleet: AircraftRef[], dep: string, typeFilter: string): AircraftRef[] {
  const offered = typeFilter ? fleet.filter((a) => a.icaoType === typeFilter) : fleet;
  const here = offered.filter((a) => a.locationIcao === dep).sort(byRegistration);
  const elsewhere = offered.filter((a) => a.locationIcao !== dep).sort(byRegistration);
  return [...here, ...elsewhere];
}

export function sameAircraft(a: AircraftRef, id: AircraftRef["id"] | null): boolean {
  return id !== null && id !== undefined && a.id === id;
}

// The aircraft chosen when a fleet list arrives.
export function chooseAircraft(
  fleet: AircraftRef[],
  selected: AircraftRef["id"] | null,
  plan: SetupPlan,
  dep: string,
): AircraftRef["id"] | null {
  if (fleet.some((a) => sameAircraft(a, selected))) return selected;
  const bidAircraft = plan.bid?.aircraft?.id;
  const pick =
    (bidAircraft !== undefined && bidAircraft !== null && fleet.find((a) => a.id === bidAircraft)) ||
    (plan.registration && fleet.find((a) => a.registration === plan.registration)) ||
    fleet.find((a) => a.locationIcao === dep);
  return pick ? (pick.id ?? null) : null;
}

export function airportsAcceptable(kind: SetupPlan["kind"], dep: string, arr: string, flightNumber: string): boolean {
  if (kind === "bid") return true;
  return (
    airportPattern.test(dep) &&
    airportPattern.test(arr) &&
    dep !== arr &&
    (flightNumber === "" || flightNumberPattern.test(flightNumber))
  );
}

// The hint beside a disabled start button: the first reason that applies.
export function startHint(s: {
  simActive: boolean;
  check: DepartureCheck | null;
  aircraftChosen: boolean;
  airportsOk: boolean;
}): string | null {
  if (!s.simActive) return "Connect your simulator to start.";
  if (s.check && !s.check.ok) return s.check.message;
  if (!s.aircraftChosen) return "Choose an aircraft.";
  if (!s.airportsOk) return "Enter departure and arrival airports.";
  return null;
}

// The simulator's nearby airport, offered as the departure of a charter
// when the departure check failed.
export function simSuggestion(sim: SimStatus, check: DepartureCheck | null, dep: string): string | null {
  if (!check || check.ok) return null;
  if (!sim.nearestIcao || typeof sim.nearestNm !== "number" || sim.nearestNm > 5) return null;
  return sim.nearestIcao === dep ? null : sim.nearestIcao;
}

export interface StartChoices {
  plan: SetupPlan;
  aircraft: AircraftRef;
  network: string;
  gate: string;
  dep: string;
  arr: string;
  flightNumber: string;
  privateAllowed: boolean;
  privateTicked: boolean;
  now: number;
}

export function buildStartRequest(c: StartChoices): Record<string, unknown> {
  const { plan } = c;
  const ofp = plan.ofp;
  const req: Record<string, unknown> = { aircraft: c.aircraft, network: c.network };
  const gate = c.gate.trim();
  if (gate) req.gate = gate;
  req.depIcao = c.dep;
  req.altIcao = plan.altIcao;
  req.schedOut = ofp?.schedOut || (plan.bid ? bidDepartureTime(plan.bid.stdUtc, c.now) : null);
  req.schedIn = ofp?.schedIn || null;
  req.plannedFuelKg = plannedFuelKg(ofp);
  req.cruiseLevel = plan.level;
  req.route = ofp?.route || plan.bid?.route || null;
  if (ofp) req.ofpId = ofp.id ?? null;
  if (c.privateAllowed && c.privateTicked) req.private = true;
  if (plan.kind === "bid") {
    req.bidId = plan.bid?.bidId;
  } else {
    const charter: Record<string, unknown> = { depIcao: c.dep, arrIcao: c.arr };
    if (c.flightNumber) charter.flightNumber = c.flightNumber;
    req.charter = charter;
  }
  return req;
}
