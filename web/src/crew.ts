// What the crew screens read out of a crew status: every decision about
// sessions, seats and controls is the back end's, these only describe it.
import type { CrewStatus, ProfileInfo, VariableHealth, WeatherCompare } from "./types";

export type Tone = "ok" | "warn" | "bad" | "accent";

export interface CrewActions {
  offerTo: number[];
  request: boolean;
  take: boolean;
  seats: boolean;
}

const noActions: CrewActions = { offerTo: [], request: false, take: false, seats: false };

// While a member reconnects nothing it asks reaches the host, so nothing is offered.
export function allowedCrewActions(status: CrewStatus): CrewActions {
  if (status.runtime.ended || status.reconnecting) return noActions;
  const engine = status.runtime.engine;
  const me = status.session.me;
  if (me.seat === "HOST") {
    const offering = engine.i_am_authority && engine.session.pending_offer === null;
    return {
      offerTo: offering
        ? status.session.members.filter((m) => m.seat === "COPILOT" && m.online).map((m) => m.peerId)
        : [],
      request: false,
      take: !engine.i_am_authority,
      seats: true,
    };
  }
  if (me.seat === "COPILOT") {
    return {
      ...noActions,
      request:
        !engine.i_am_authority &&
        engine.session.pending_offer !== me.peerId &&
        engine.session.pending_request === null,
    };
  }
  return noActions;
}

const linkRank: Record<string, number> = { direct: 0, unknown: 1, relayed: 2 };

export interface LinkSummary {
  kind: string;
  rttMs: number | null;
}

// A member counts only its link to the host; the host counts all of its own.
export function linkSummary(status: CrewStatus): LinkSummary | null {
  const host = status.session.me.peerId === 0;
  const links = status.runtime.links.filter((l) => l.open && (host || l.peer === 0));
  if (links.length === 0) return null;
  let kind = "direct";
  let rttMs: number | null = null;
  for (const link of links) {
    if ((linkRank[link.kind] ?? 1) > (linkRank[kind] ?? 0)) kind = link.kind;
    if (typeof link.rttMs === "number" && (rttMs === null || link.rttMs > rttMs)) rttMs = link.rttMs;
  }
  return { kind, rttMs };
}

export function crewSessionOver(status: CrewStatus): boolean {
  return Boolean(status.runtime?.ended) && !status.reconnecting;
}

export function crewSessionActive(status: CrewStatus | null): boolean {
  return status !== null && !crewSessionOver(status);
}

export interface Banner {
  tone: Tone;
  text: string;
}

export function crewStatusBanner(status: CrewStatus): Banner | null {
  const runtime = status.runtime;
  if (status.reconnecting) return { tone: "warn", text: "Reconnecting to the host…" };
  if (runtime.ended) return { tone: "bad", text: runtime.error || "The crew session ended." };
  if (runtime.simWarning) return { tone: "warn", text: runtime.simWarning };
  if (!runtime.engine.synced && !runtime.engine.i_am_authority) {
    return { tone: "warn", text: "Syncing with the host…" };
  }
  return null;
}

export type AttentionState = "desynced" | "unavailable" | "converging";

export interface AttentionItem {
  name: string;
  state: AttentionState;
}

function attentionState(health: VariableHealth): AttentionState | null {
  if (health === "Ok") return null;
  if (health === "Desynced") return "desynced";
  if (health === "Unavailable") return "unavailable";
  return "converging";
}

export function syncAttention(engine: CrewStatus["runtime"]["engine"]): AttentionItem[] {
  const items: AttentionItem[] = [];
  for (const entry of engine.attention) {
    const state = attentionState(entry.health);
    if (state) items.push({ name: entry.name, state });
  }
  for (const name of engine.unavailable) {
    if (!items.some((item) => item.name === name)) items.push({ name, state: "unavailable" });
  }
  return items;
}

// A simulator interface that warns cannot keep this cockpit in step (the stub of a build
// without a simulator binding shares nothing at all): the engine's own "synced" then only
// means that the host's empty snapshot arrived, and the screens must not repeat it.
export function cockpitShared(status: CrewStatus): boolean {
  return !status.runtime.simWarning;
}

export const notSharedText = "No cockpit variable follows the other stations on this system.";

export function syncBadge(
  engine: CrewStatus["runtime"]["engine"],
  items: AttentionItem[],
  shared = true,
): Banner {
  if (!shared) return { tone: "warn", text: "Not shared" };
  if (engine.i_am_authority) return { tone: "accent", text: "Flying" };
  if (!engine.synced) return { tone: "warn", text: "Syncing" };
  const desynced = items.filter((item) => item.state === "desynced").length;
  if (desynced > 0) return { tone: "bad", text: `${desynced} out of sync` };
  if (items.some((item) => item.state === "converging")) return { tone: "warn", text: "Catching up" };
  return { tone: "ok", text: "Synced" };
}

const weatherNames: Record<string, string> = {
  Wind: "wind",
  Pressure: "pressure",
  Visibility: "visibility",
  Precip: "precipitation",
};

export function weatherLine(wx: WeatherCompare): string | null {
  if (wx === null || wx === undefined) return null;
  if (wx === "Match") return "Weather matches";
  if (wx === "PeerStatic") return "Your weather looks frozen";
  const names = (typeof wx === "object" && Array.isArray(wx.Mismatch) ? wx.Mismatch : []).map(
    (name) => weatherNames[name] ?? name.toLowerCase(),
  );
  return `Weather differs: ${names.join(", ")}`;
}

// Numbers longer than 15 digits are dropped: beyond that a JavaScript number
// no longer holds every integer, and a rounded one would invite someone else.
const maxPilotNumberDigits = 15;

export function parsePilotNumbers(text: string): number[] {
  const numbers: number[] = [];
  for (const piece of text.split(/[\s,;]+/)) {
    const lead = /^[+-]?(\d+)/.exec(piece);
    if (!lead || lead[1].length > maxPilotNumberDigits) continue;
    const n = Number.parseInt(lead[0], 10);
    if (n > 0 && !numbers.includes(n)) numbers.push(n);
  }
  return numbers;
}

export function normalizeCrewCode(text: string): string {
  return text.toUpperCase().replace(/[^A-Z0-9]/g, "");
}

export const crewCodePattern = /^[A-Z0-9]{6}$/;

export function seatLabel(seat: string): string {
  if (seat === "HOST") return "Host";
  if (seat === "COPILOT") return "Copilot";
  return "Observer";
}

export function memberName(status: CrewStatus, id: number): string {
  return status.session.members.find((m) => m.peerId === id)?.name ?? `Peer ${id}`;
}

export function profileLine(profile: ProfileInfo): string {
  if (profile.generic) {
    return "No cockpit profile for this aircraft: the generic one lists position, controls, the stock autopilot, radios, lights and fuel, not the aircraft's own switches.";
  }
  return `${profile.label} profile, ${profile.varCount} variables`;
}

export function clockDriftLine(drift: number | null): string | null {
  if (drift === null || drift === undefined || drift === 0) return null;
  return `Sim clock is ${Math.abs(drift)} s ${drift > 0 ? "ahead of" : "behind"} the host.`;
}

export const pmdgBroadcastLines = [
  "EnableDataBroadcast=1",
  "EnableCDUBroadcast.0=1",
  "EnableCDUBroadcast.1=1",
  "EnableCDUBroadcast.2=1",
];

export function pmdgManualText(path: string | null): string {
  const where = path
    ? `Add these lines to the [SDK] section of the file under the sim's ${path} folder:`
    : "Add these lines to the [SDK] section of 777_Options.ini:";
  return `The options file was not found. ${where}\n${pmdgBroadcastLines.join("\n")}`;
}
