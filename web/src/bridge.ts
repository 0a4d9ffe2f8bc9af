// The page's only way to the back end: commands over the shell's script
// message channel, and the events the shell delivers by calling
// window.__tarnelEvent(name, payloadJsonText).
import type {
  AircraftRef,
  Bootstrap,
  BidItem,
  CrewStatus,
  DeadheadResult,
  FinderStatus,
  FlightView,
  OfpSummary,
  Pilot,
  PmdgStatus,
  ProfileInfo,
  Settings,
  SimStatus,
  UpdateStatus,
} from "./types";

export const fallbackError = "Something went wrong. Try again.";

interface Channel {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { tarnel?: Channel } };
    __tarnelEvent?: (name: string, payloadJson: string) => void;
  }
}

// A failed command fails with the back end's sentence, or the fallback when
// the refusal carries no text.
export async function callCommand<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const channel = window.webkit?.messageHandlers?.tarnel;
  try {
    if (!channel) throw null;
    return (await channel.postMessage({ cmd: name, args })) as T;
  } catch (refusal) {
    const text =
      typeof refusal === "string"
        ? refusal
        : refusal instanceof Error && typeof refusal.message === "string"
          ? refusal.message
          : "";
    throw new Error(text.length > 0 ? text : fallbackError);
  }
}

export const api = {
  bootstrap: () => callCommand<Bootstrap>("bootstrap"),
  signIn: () => callCommand<null>("sign_in"),
  signOut: () => callCommand<null>("sign_out"),
  pilot: () => callCommand<Pilot>("get_pilot"),
  openLink: (url: string) => callCommand<null>("open_link", { url }),
  bids: () => callCommand<BidItem[]>("get_bids"),
  fleet: (type?: string | null) => callCommand<AircraftRef[]>("get_fleet", { icaoType: type ?? null }),
  deadhead: (to: string, type: string | null) =>
    callCommand<DeadheadResult>("deadhead", { toIcao: to, icaoType: type }),
  latestOfp: () => callCommand<OfpSummary | null>("get_latest_ofp"),
  liveMap: (all?: boolean) => callCommand<unknown[]>("get_live_map", { all: all ?? false }),
  sim: () => callCommand<SimStatus>("get_sim"),
  checkDeparture: (icao: string) => callCommand<unknown>("check_departure", { depIcao: icao }),
  startFlight: (req: unknown) => callCommand<FlightView>("start_flight", { req }),
  flight: () => callCommand<FlightView | null>("get_flight"),
  fileFlight: (notes: string | null, code: string | null) =>
    callCommand<unknown>("file_flight", { notes: notes || null, delayCode: code || null }),
  cancelFlight: () => callCommand<null>("cancel_flight"),
  finance: () => callCommand<unknown>("get_finance"),
  saveSettings: (settings: Settings) => callCommand<Settings>("save_settings", { settings }),
  checkUpdates: () => callCommand<UpdateStatus>("check_updates"),
  applyUpdate: () => callCommand<null>("apply_update"),
  quit: () => callCommand<null>("quit_app"),
  crewCreate: (pirepId?: string | null, numbers?: number[]) =>
    callCommand<CrewStatus>("crew_create", {
      pirepId: pirepId ?? null,
      invitePilotNumbers: numbers ?? [],
    }),
  crewJoin: (code: string) => callCommand<CrewStatus>("crew_join", { code }),
  crewLeave: () => callCommand<null>("crew_leave"),
  crewAction: (action: unknown) => callCommand<null>("crew_action", { action }),
  crewInvites: () => callCommand<{ session: unknown; invites: unknown[] }>("crew_invites"),
  crewStatus: () => callCommand<CrewStatus | null>("crew_status"),
  crewProfile: (title: string) => callCommand<ProfileInfo | null>("crew_profile_info", { title }),
  pmdgStatus: (title: string) => callCommand<PmdgStatus>("crew_pmdg_status", { title }),
  pmdgEnable: (title: string) => callCommand<PmdgStatus>("crew_pmdg_enable", { title }),
  finderStart: () => callCommand<null>("finder_start"),
  finderStop: () => callCommand<null>("finder_stop"),
  finderPoll: () => callCommand<FinderStatus>("finder_poll"),
};

type Handler = (payload: unknown) => void;
const handlers = new Map<string, Set<Handler>>();

window.__tarnelEvent = (name: string, payloadJson: string) => {
  const set = handlers.get(name);
  if (!set) return;
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    return;
  }
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }
};

// Listens to one back-end event; the returned function ends the
// subscription.
export function subscribe(name: string, handler: Handler): () => void {
  let set = handlers.get(name);
  if (!set) {
    set = new Set();
    handlers.set(name, set);
  }
  const entry: Handler = (payload) => handler(payload);
  set.add(entry);
  return () => {
    handlers.get(name)?.delete(entry);
  };
}
