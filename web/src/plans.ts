// The plans the home screen hands to the flight setup screen.
import type { BidItem, OfpSummary, Pilot, SetupPlan } from "./types";

// A SimBrief plan gives its cruise altitude in feet; a plan's level is a
// flight level (hundreds of feet), as a bid's is.
function planLevel(ofp: OfpSummary | null): number | null {
  return typeof ofp?.cruiseLevel === "number" ? Math.round(ofp.cruiseLevel / 100) : null;
}

function sameRoute(a: { depIcao: string; arrIcao: string }, b: { depIcao: string; arrIcao: string }) {
  return a.depIcao === b.depIcao && a.arrIcao === b.arrIcao;
}

export function planFromBid(bid: BidItem, latest: OfpSummary | null): SetupPlan {
  const ofp = latest && sameRoute(latest, bid) ? latest : null;
  return {
    kind: "bid",
    bid,
    ofp,
    callsign: bid.callsign,
    flightNumber: bid.flightNumber,
    depIcao: bid.depIcao,
    arrIcao: bid.arrIcao,
    altIcao: ofp?.altIcao || bid.altIcao || null,
    level: planLevel(ofp) ?? bid.level ?? null,
    types: bid.eligibleTypes ?? [],
    registration: bid.aircraft?.registration || ofp?.registration || null,
  };
}

export function planFromOfp(latest: OfpSummary, bids: BidItem[]): SetupPlan {
  const bid = bids.find((b) => sameRoute(b, latest));
  if (bid) return planFromBid(bid, latest);
  return {
    kind: "ofp",
    bid: null,
    ofp: latest,
    callsign: latest.callsign,
    flightNumber: latest.flightNumber,
    depIcao: latest.depIcao,
    arrIcao: latest.arrIcao,
    altIcao: latest.altIcao ?? null,
    level: planLevel(latest),
    types: [latest.aircraftIcao],
    registration: latest.registration ?? null,
  };
}

export function charterPlan(pilot: Pilot | null): SetupPlan {
  return {
    kind: "charter",
    bid: null,
    ofp: null,
    callsign: "",
    flightNumber: "",
    depIcao: pilot?.locationIcao || pilot?.homeIcao || "",
    arrIcao: "",
    altIcao: null,
    level: null,
    types: [],
    registration: null,
  };
}
