import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../bridge";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { RouteArrow } from "../components/RouteArrow";
import { formatDate, formatDuration, formatLevel, formatTimeZ, formatWeight } from "../formats";
import { errorText, useLoader } from "../loader";
import { charterPlan, planFromBid, planFromOfp } from "../plans";
import type {
  AircraftRef,
  BidItem,
  CrewBanner,
  CrewInvite,
  CrewStatus,
  FlightView,
  OfpSummary,
  Pilot,
  SetupPlan,
} from "../types";

export const homeRefreshMs = 120_000;
export const focusRefreshGapMs = 30_000;
export const invitePollMs = 30_000;

const icaoPattern = /^[A-Z0-9]{4}$/;

// A bid's departure time: a time of day ("09:05"), or a full time from
// servers that send one.
function stdText(std: string | null | undefined): string {
  if (!std) return "—";
  return /^\d{1,2}:\d{2}$/.test(std) ? `${std}Z` : formatTimeZ(std);
}

interface DeadheadState {
  to: string;
  type: string;
  busy: boolean;
  error: string | null;
}

export function HomeScreen(props: {
  flight: FlightView | null;
  crew: CrewBanner | null;
  crewSessionActive: boolean;
  units: "kg" | "lb";
  onFly: (plan: SetupPlan) => void;
  onOpenFlight: () => void;
  onCrewJoined: (status: CrewStatus) => void;
}) {
  const [pilot, reloadPilot, replacePilot] = useLoader<Pilot>(api.pilot);
  const [bids, reloadBids] = useLoader<BidItem[]>(api.bids);
  const [plan, reloadPlan] = useLoader<OfpSummary | null>(api.latestOfp);
  const [invitations, setInvitations] = useState<CrewInvite[]>([]);
  const [joining, setJoining] = useState<{ code: string; error: string | null } | null>(null);
  const [deadhead, setDeadhead] = useState<DeadheadState | null>(null);
  const [fleet, setFleet] = useState<AircraftRef[]>([]);
  const [deadheadMessage, setDeadheadMessage] = useState<string | null>(null);
  const alive = useRef(true);
  const dialogRun = useRef(0);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const refreshAll = () => {
    reloadPilot();
    reloadBids();
    reloadPlan();
  };
  const refreshRef = useRef(refreshAll);
  refreshRef.current = refreshAll;

  // Timers: every two minutes whatever the visibility; on focus or a page
  // becoming visible at most once per gap (the first always counts).
  useEffect(() => {
    const timer = window.setInterval(() => refreshRef.current(), homeRefreshMs);
    let lastFocusRefresh: number | null = null;
    const onFocus = () => {
      if (document.visibilityState !== "visible") return;
      const now = Date.now();
      if (lastFocusRefresh !== null && now - lastFocusRefresh < focusRefreshGapMs) return;
      lastFocusRefresh = now;
      refreshRef.current();
    };
    window.addEventListener("focus", onFocus);
    document.addEventListener("visibilitychange", onFocus);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener("focus", onFocus);
      document.removeEventListener("visibilitychange", onFocus);
    };
  }, []);

  // Invitations: polled only while no crew session is active.
  useEffect(() => {
    if (props.crewSessionActive) {
      setInvitations([]);
      return;
    }
    let live = true;
    const poll = () =>
      api.crewInvites().then(
        (answer) => {
          if (live) setInvitations((answer?.invites ?? []) as CrewInvite[]);
        },
        () => undefined,
      );
    poll();
    const timer = window.setInterval(poll, invitePollMs);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [props.crewSessionActive]);

  const join = (code: string) => {
    setJoining({ code, error: null });
    api.crewJoin(code).then(
      (status) => {
        if (!alive.current) return;
        setJoining(null);
        props.onCrewJoined(status);
      },
      (error: unknown) => {
        if (alive.current) setJoining({ code, error: errorText(error) });
      },
    );
  };

  const charter = () => {
    const held = pilot.data;
    api.pilot().then(
      (fresh) => {
        if (!alive.current) return;
        replacePilot(fresh);
        props.onFly(charterPlan(fresh));
      },
      () => {
        if (alive.current) props.onFly(charterPlan(held));
      },
    );
  };

  const openDeadhead = () => {
    const run = ++dialogRun.current;
    setDeadhead({ to: "", type: "", busy: false, error: null });
    setFleet([]);
    api.fleet().then(
      (list) => {
        if (alive.current && run === dialogRun.current) setFleet(list ?? []);
      },
      () => undefined,
    );
  };

  const confirmDeadhead = () => {
    if (!deadhead || deadhead.busy) return;
    if (!icaoPattern.test(deadhead.to)) {
      setDeadhead({ ...deadhead, error: "Enter a four-letter ICAO code." });
      return;
    }
    const run = dialogRun.current;
    setDeadhead({ ...deadhead, busy: true, error: null });
    api.deadhead(deadhead.to, deadhead.type === "" ? null : deadhead.type).then(
      (result) => {
        if (!alive.current) return;
        const a = result.aircraft;
        setDeadheadMessage(
          a
            ? `You're at ${result.locationIcao} with ${a.registration} (${a.icaoType}) waiting.`
            : `You're at ${result.locationIcao}.`,
        );
        if (run === dialogRun.current) {
          dialogRun.current += 1;
          setDeadhead(null);
        }
        reloadPilot();
      },
      (error: unknown) => {
        if (!alive.current || run !== dialogRun.current) return;
        setDeadhead((d) => (d ? { ...d, busy: false, error: errorText(error) } : d));
      },
    );
  };

  const closeDeadhead = () => {
    dialogRun.current += 1;
    setDeadhead(null);
  };

  // One suggestion per type, labelled with its (last) subfleet.
  const suggestions = new Map<string, string>();
  for (const a of fleet) suggestions.set(a.icaoType, a.subfleet ?? "");

  const p = pilot.data;
  const flying = props.flight !== null;
  const bidList = bids.data ?? [];
  const latest = plan.data ?? null;
  const planFlyable = !latest || bidList.some((b) => b.depIcao === latest.depIcao && b.arrIcao === latest.arrIcao) || !p || p.charterEnabled !== false;

  return (
    <div class="stack home" style={{ "--gap": "1.5rem" }}>
      {p?.banner && (
        <div class="banner">
          {p.bannerLink ? (
            <a
              href="#"
              onClick={(e) => {
                e.preventDefault();
                api.openLink(p.bannerLink as string).catch(() => undefined);
              }}
            >
              {p.banner}
            </a>
          ) : (
            p.banner
          )}
        </div>
      )}

      <div class="page-head spread">
        <div>
          <h1>{p ? p.name : pilot.loading ? "Loading" : "Tarnel DIDAD"}</h1>
          {p && (
            <p class="pilot-line">
              <span class="mono">{p.pilotId}</span>
              {p.rank && <span> · {p.rank}</span>}
              <span>
                {" · "}
                {p.locationIcao
                  ? `At ${p.locationIcao}`
                  : p.homeIcao
                    ? `Based at ${p.homeIcao}`
                    : "No location yet"}
              </span>
            </p>
          )}
        </div>
        <div class="row">
          {p?.deadheadEnabled && !flying && (
            <button type="button" class="btn btn-outline" onClick={openDeadhead}>
              Deadhead
            </button>
          )}
          {p?.charterEnabled && !flying && (
            <button type="button" class="btn btn-outline" onClick={charter}>
              Charter flight
            </button>
          )}
          <button type="button" class="btn btn-quiet" onClick={refreshAll}>
            Refresh
          </button>
        </div>
      </div>

      {deadheadMessage && (
        <div class="alert alert-ok" role="status">
          {deadheadMessage}
        </div>
      )}

      {pilot.error && (
        <div class="alert alert-bad" role="alert">
          {p ? `Couldn't refresh from Tarnel Airlines: ${pilot.error}` : pilot.error}
        </div>
      )}

      {invitations.map((invite) => (
        <div class="card invite" key={invite.code}>
          <div class="card-body spread">
            <p>
              <strong>{invite.hostName}</strong> invited you to crew the {invite.aircraftTitle}.
            </p>
            <button
              type="button"
              class="btn btn-primary"
              disabled={joining !== null && joining.error === null}
              onClick={() => join(invite.code)}
            >
              {joining?.code === invite.code && joining.error === null ? "Joining…" : "Join"}
            </button>
            {joining?.code === invite.code && joining.error && <p class="error-text">{joining.error}</p>}
          </div>
        </div>
      ))}

      {props.crew && !flying && (
        <div class="alert alert-ok" role="status">
          {props.crew.callsign
            ? `Shared cockpit: ${props.crew.role.toLowerCase()} seat on ${props.crew.callsign}${
                props.crew.flightNumber ? ` (${props.crew.flightNumber})` : ""
              }, ${props.crew.seenMinutes} min aboard. The host files the report and you get credit.`
            : `Shared cockpit: ${props.crew.role.toLowerCase()} seat. Waiting for the host's flight to appear on Tarnel Airlines.`}
        </div>
      )}

      {props.flight && (
        <div class="alert alert-warn spread flight-line" role="status">
          <span>
            {props.flight.ctx.callsign} is in progress. {props.flight.phaseLabel}.
          </span>
          <button type="button" class="btn btn-primary btn-sm" onClick={props.onOpenFlight}>
            Open flight
          </button>
        </div>
      )}

      <div class="home-grid">
        <section class="card" aria-labelledby="bids-title">
          <div class="card-head">
            <h2 id="bids-title">Your bids</h2>
            {bids.data && (
              <span class="muted small">
                {bids.data.length} {bids.data.length === 1 ? "bid" : "bids"}
              </span>
            )}
          </div>
          <div class="card-body">
            {bids.error && (
              <div class="alert alert-bad" role="alert">
                {bids.error}
              </div>
            )}
            {!bids.data && bids.loading ? (
              <p class="muted">Loading bids</p>
            ) : bids.data && bids.data.length === 0 ? (
              <p class="muted">No bids yet. Bid on a flight on the crew site, then refresh.</p>
            ) : bids.data ? (
              <div class="table-wrap">
                <table class="table">
                  <thead>
                    <tr>
                      <th>Flight</th>
                      <th>Route</th>
                      <th>STD</th>
                      <th>Block</th>
                      <th>Aircraft</th>
                      <th>
                        <span class="visually-hidden">Action</span>
                      </th>
                    </tr>
                  </thead>
                  <tbody>
                    {bids.data.map((bid) => (
                      <tr key={bid.bidId}>
                        <td>
                          <strong class="mono">{bid.flightNumber}</strong>
                          <div class="small muted">{bid.callsign}</div>
                        </td>
                        <td class="mono route">
                          {bid.depIcao} <RouteArrow /> <span class="visually-hidden">to</span> {bid.arrIcao}
                        </td>
                        <td class="mono">{stdText(bid.stdUtc)}</td>
                        <td class="mono">{formatDuration(bid.blockMinutes)}</td>
                        <td>
                          {bid.aircraft?.registration ||
                            (bid.eligibleTypes && bid.eligibleTypes.length > 0 ? bid.eligibleTypes.join(", ") : "Any")}
                        </td>
                        <td class="num">
                          <button
                            type="button"
                            class="btn btn-primary btn-sm"
                            disabled={flying}
                            aria-label={`Fly ${bid.flightNumber} from ${bid.depIcao} to ${bid.arrIcao}`}
                            onClick={() => props.onFly(planFromBid(bid, latest))}
                          >
                            Fly
                          </button>
                        </td>
                      </tr>
                    ))}
                  </tbody>
                </table>
              </div>
            ) : null}
          </div>
        </section>

        <section class="card" aria-labelledby="plan-title">
          <div class="card-head">
            <h2 id="plan-title">Latest SimBrief plan</h2>
          </div>
          <div class="card-body stack">
            {!plan.data && plan.loading ? (
              <p class="muted">Loading plan</p>
            ) : plan.error ? (
              <div class="alert alert-bad" role="alert">
                {plan.error}
              </div>
            ) : null}
            {!latest && !plan.loading && !plan.error && (
              <p class="muted">
                {p && p.simbriefLinked === false
                  ? "Link your SimBrief account on the crew site to load plans here."
                  : "No SimBrief plan found. Generate one on SimBrief, then refresh."}
              </p>
            )}
            {latest && (
              <>
                <div>
                  <div class="ofp-callsign">{latest.callsign}</div>
                  <div class="mono route">
                    {latest.depIcao} <RouteArrow /> <span class="visually-hidden">to</span> {latest.arrIcao}
                  </div>
                </div>
                <dl class="dl">
                  <dt>Aircraft</dt>
                  <dd>
                    {latest.aircraftIcao}
                    {latest.registration ? ` ${latest.registration}` : ""}
                  </dd>
                  <dt>Cruise</dt>
                  <dd>{formatLevel(latest.cruiseLevel == null ? null : latest.cruiseLevel / 100)}</dd>
                  <dt>Block fuel</dt>
                  <dd>{formatWeight(latest.blockFuelKg, props.units)}</dd>
                  <dt>Out</dt>
                  <dd>
                    {formatDate(latest.schedOut)} {formatTimeZ(latest.schedOut)}
                  </dd>
                  <dt>Route</dt>
                  <dd class="small mono ofp-route">{latest.route}</dd>
                </dl>
                {!planFlyable && (
                  <p class="hint">Bid on this flight on the crew site to fly this plan. Charters are switched off.</p>
                )}
                <div>
                  <button
                    type="button"
                    class="btn btn-primary"
                    disabled={flying || !planFlyable}
                    onClick={() => props.onFly(planFromOfp(latest, bids.data ?? []))}
                  >
                    Fly this plan
                  </button>
                </div>
              </>
            )}
          </div>
        </section>
      </div>

      <ConfirmDialog
        id="deadhead-dialog"
        open={deadhead !== null}
        title="Deadhead"
        confirmLabel={deadhead?.busy ? "Moving" : "Deadhead"}
        cancelLabel="Cancel"
        busy={deadhead?.busy}
        onConfirm={confirmDeadhead}
        onClose={closeDeadhead}
      >
        <p>
          Ride along to another airport. Pick a type and the closest idle one is ferried over, or a new one joins the
          fleet if they're all busy.
        </p>
        <div class="field-row">
          <div class="field">
            <label class="label" for="dh-to">
              To
            </label>
            <input
              id="dh-to"
              class="input mono"
              maxLength={4}
              placeholder="ICAO"
              autocomplete="off"
              value={deadhead?.to ?? ""}
              onInput={(e) => {
                const to = e.currentTarget.value.toUpperCase();
                setDeadhead((d) => (d ? { ...d, to } : d));
              }}
            />
          </div>
          <div class="field">
            <label class="label" for="dh-type">
              Aircraft waiting
            </label>
            <input
              id="dh-type"
              class="input mono"
              maxLength={4}
              placeholder="None"
              autocomplete="off"
              list="dh-types"
              value={deadhead?.type ?? ""}
              onInput={(e) => {
                const type = e.currentTarget.value.toUpperCase();
                setDeadhead((d) => (d ? { ...d, type } : d));
              }}
            />
            <datalist id="dh-types">
              {[...suggestions].map(([type, subfleet]) => (
                <option key={type} value={type} label={subfleet} />
              ))}
            </datalist>
          </div>
        </div>
        {deadhead?.error && (
          <p class="error-text" role="alert">
            {deadhead.error}
          </p>
        )}
      </ConfirmDialog>
    </div>
  );
}
