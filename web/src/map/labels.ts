// The live map's own labels for phases and networks.

export interface LiveMapFlight {
  id: string | number;
  callsign: string;
  lat: number;
  lon: number;
  headingDeg: number | null;
  groundSpeedKt: number | null;
  altitudeFt: number | null;
  phase: string | null;
  network: string | null;
  private: boolean;
  pilot: string;
  crew?: string[];
  aircraft: string | null;
  dep: { icao: string; lat: number; lon: number };
  arr: { icao: string; lat: number; lon: number };
}

export const mapPhaseLabels: Record<string, string> = {
  PREFLIGHT: "Preflight",
  BOARDING: "Boarding",
  PUSHBACK: "Pushback",
  TAXI_OUT: "Taxi out",
  TAKEOFF: "Takeoff",
  REJECTED_TAKEOFF: "Rejected takeoff",
  CLIMB: "Climb",
  CRUISE: "Cruise",
  DESCENT: "Descent",
  APPROACH: "Approach",
  GO_AROUND: "Go around",
  LANDING: "Landing",
  TAXI_IN: "Taxi in",
  ON_BLOCK: "On blocks",
  DEBOARDING: "Deboarding",
  DIVERTED: "Diverted",
};

const networkLabels: Record<string, string> = {
  OFFLINE: "Offline",
  VATSIM: "VATSIM",
  PILOTEDGE: "PilotEdge",
  MFLY: "mFly",
};

export function phaseLabel(phase: string | null | undefined): string | null {
  if (!phase) return null;
  return mapPhaseLabels[phase] ?? phase;
}

export function networkLabel(network: string | null | undefined): string {
  if (!network) return "Offline";
  return networkLabels[network] ?? network;
}
