// The records the back end hands the page, as far as the page reads them.

export type SimName = "MSFS" | "XPLANE";

export interface SimStatusEntry {
  sim: SimName | string;
  state: string;
  message: string;
}

export interface SimStatus {
  active: SimName | string | null;
  statuses: SimStatusEntry[];
  info: { aircraftIcao: string | null; tail: string | null; title: string | null } | null;
  lat: number | null;
  lon: number | null;
  onGround: boolean | null;
  nearestIcao: string | null;
  nearestNm: number | null;
}

export interface Settings {
  sim: "auto" | "msfs" | "xplane";
  launchAtLogin: boolean;
  units: "kg" | "lb";
  baseUrlOverride: string | null;
  radio: boolean;
}

export interface UpdateStatus {
  state: "idle" | "checking" | "upToDate" | "downloading" | "ready" | "failed" | string;
  version?: string;
  message?: string;
}

export interface RequiredUpdate {
  minimum: string | null;
  message: string;
}

export interface AircraftRef {
  id?: number | string;
  registration: string;
  icaoType: string;
  subfleet?: string | null;
  locationIcao?: string | null;
  selcal?: string | null;
}

export interface FlightView {
  ctx: {
    callsign: string;
    flightNumber?: string;
    pirepId?: string | null;
    depIcao?: string;
    arrIcao?: string;
  };
  phaseLabel: string;
  canFile: boolean;
  [key: string]: unknown;
}

export interface CrewBanner {
  role: string;
  callsign: string | null;
  flightNumber: string | null;
  seenMinutes: number;
}

export type CrewSeat = "HOST" | "COPILOT" | "OBSERVER";

export interface CrewMember {
  peerId: number;
  seat: CrewSeat | string;
  name: string;
  pilotNumber?: number | null;
  online: boolean;
}

export interface CrewSessionView {
  id?: string;
  code: string;
  state?: string;
  aircraftTitle: string;
  profileName?: string;
  me: { peerId: number; seat: CrewSeat | string };
  authorityPeer?: number;
  members: CrewMember[];
  createdAt?: string;
  pirepId: string | null;
}

export type VariableHealth = "Ok" | "Desynced" | "Unavailable" | { Converging: { tries: number } };

export type WeatherCompare = null | "Match" | "PeerStatic" | { Mismatch: string[] };

export interface EngineStatus {
  session: {
    me?: number;
    authority: number;
    seats?: [number, string][];
    pending_offer: number | null;
    pending_request: number | null;
  };
  i_am_authority: boolean;
  synced: boolean;
  snapped: boolean;
  attention: { idx?: number; name: string; health: VariableHealth }[];
  unavailable: string[];
  wx: WeatherCompare;
  zulu_drift_secs: number | null;
  link: { rx_packets: number; tx_packets: number; last_rx_ms?: number | null };
}

export interface LinkStatus {
  peer: number;
  kind: "unknown" | "direct" | "relayed" | string;
  rttMs: number | null;
  open: boolean;
}

export interface RuntimeStatus {
  engine: EngineStatus;
  links: LinkStatus[];
  ended: boolean;
  error: string | null;
  simWarning: string | null;
}

export interface ProfileInfo {
  name: string;
  label: string;
  version?: number;
  varCount: number;
  generic: boolean;
}

export interface CrewStatus {
  session: CrewSessionView;
  runtime: RuntimeStatus;
  reconnecting: boolean;
  profile: ProfileInfo;
}

export interface PmdgStatus {
  state: "notPmdg" | "notFound" | "enabled" | "disabled" | string;
  path: string | null;
}

export interface FinderRow {
  name: string;
  value: number | null;
  previous: number | null;
  changes: number;
  lastChangedMs: number;
}

export interface FinderStatus {
  running: boolean;
  health: string | null;
  total: number;
  nowMs: number;
  overflow: boolean;
  capped: boolean;
  rows: FinderRow[];
}

export interface Bootstrap {
  version: string;
  platform: string;
  signedIn: boolean;
  baseUrl: string;
  settings: Settings;
  sim: SimStatus;
  flight: FlightView | null;
  crew: CrewBanner | null;
  crewSession: CrewStatus | null;
  // The warning of the simulator interface a crew session gets (its status's simWarning).
  crewSimWarning?: string | null;
  update: UpdateStatus;
  required: RequiredUpdate | null;
}

export interface Pilot {
  name: string;
  pilotId: string;
  rank?: string | null;
  locationIcao?: string | null;
  homeIcao?: string | null;
  simbriefLinked?: boolean;
  charterEnabled?: boolean;
  deadheadEnabled?: boolean;
  privateFlights?: boolean;
  banner?: string | null;
  bannerLink?: string | null;
}

export interface BidItem {
  bidId: number | string;
  flightNumber: string;
  callsign: string;
  depIcao: string;
  arrIcao: string;
  altIcao?: string | null;
  stdUtc?: string | null;
  blockMinutes?: number | null;
  level?: number | null;
  aircraft?: AircraftRef | null;
  eligibleTypes?: string[];
  route?: string | null;
}

export interface OfpSummary {
  callsign: string;
  flightNumber: string;
  depIcao: string;
  arrIcao: string;
  altIcao?: string | null;
  aircraftIcao: string;
  registration?: string | null;
  cruiseLevel?: number | null;
  blockFuelKg?: number | null;
  schedOut?: string | null;
  route?: string | null;
  id?: number | string | null;
  generatedAt?: string | null;
  schedIn?: string | null;
  tripFuelKg?: number | null;
  taxiFuelKg?: number | null;
}

export interface DepartureCheck {
  connected?: boolean;
  ok: boolean;
  distanceNm?: number | null;
  message: string;
}

export interface CrewInvite {
  code: string;
  hostName: string;
  aircraftTitle: string;
  [key: string]: unknown;
}

export interface DeadheadResult {
  locationIcao: string;
  aircraft: AircraftRef | null;
}

export interface SetupPlan {
  kind: "bid" | "ofp" | "charter";
  bid: BidItem | null;
  ofp: OfpSummary | null;
  callsign: string;
  flightNumber: string;
  depIcao: string;
  arrIcao: string;
  altIcao: string | null;
  level: number | null;
  types: string[];
  registration: string | null;
}

export type ViewKey =
  | "home"
  | "setup"
  | "live"
  | "summary"
  | "filed"
  | "crew"
  | "map"
  | "settings"
  | "finder";

export const emptySimStatus: SimStatus = {
  active: null,
  statuses: [],
  info: null,
  lat: null,
  lon: null,
  onGround: null,
  nearestIcao: null,
  nearestNm: null,
};
