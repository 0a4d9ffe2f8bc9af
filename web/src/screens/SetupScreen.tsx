// The flight setup: the aircraft, network, gate and (for a charter) the
// airports, with the back end's departure check kept current while the
// simulator moves; it starts the flight.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../bridge";
import { FlightStrip } from "../components/FlightStrip";
import { SimList } from "../components/SimList";
import { errorText } from "../loader";
import {
  airportPattern,
  airportsAcceptable,
  buildStartRequest,
  chooseAircraft,
  fleetQueryType,
  flightNumberPattern,
  keepEligible,
  networkOptions,
  orderFleet,
  sameAircraft,
  simSuggestion,
  startFlightNumber,
  startHint,
} from "../setup";
import type { AircraftRef, DepartureCheck, FlightView, SetupPlan, SimStatus } from "../types";

const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// "15 Dec 2026 11:32", in UTC.
function planTime(time: string | null | undefined): string {
  const at = time ? new Date(time) : null;
  if (!at || Number.isNaN(at.getTime())) return "--:--";
  const two = (n: number) => String(n).padStart(2, "0");
  return `${at.getUTCDate()} ${months[at.getUTCMonth()]} ${at.getUTCFullYear()} ${two(at.getUTCHours())}:${two(at.getUTCMinutes())}`;
}

const capitals = (text: string) => text.toUpperCase();
const invalid = (value: string, pattern: RegExp) => value !== "" && !pattern.test(value);

export function SetupScreen(props: {
  plan: SetupPlan;
  sim: SimStatus;
  onBack: () => void;
  onStarted: (flight: FlightView) => void;
}) {
  const { plan, sim } = props;
  const [dep, setDep] = useState(plan.depIcao);
  const [arr, setArr] = useState(plan.arrIcao);
  const [flightNumber, setFlightNumber] = useState(() => startFlightNumber(plan));
  const [typeFilter, setTypeFilter] = useState(plan.types.length === 1 ? plan.types[0] : "");
  const [fleet, setFleet] = useState<AircraftRef[] | null>(null);
  const [fleetError, setFleetError] = useState<string | null>(null);
  const [selected, setSelected] = useState<AircraftRef["id"] | null>(null);
  const [network, setNetwork] = useState("OFFLINE");
  const [gate, setGate] = useState("");
  const [check, setCheck] = useState<DepartureCheck | null>(null);
  const [startError, setStartError] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [privateAllowed, setPrivateAllowed] = useState(false);
  const [privateTicked, setPrivateTicked] = useState(false);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const depRef = useRef(dep);
  depRef.current = dep;

  useEffect(() => {
    api.pilot().then(
      (pilot) => {
        if (alive.current) setPrivateAllowed(pilot?.privateFlights === true);
      },
      () => undefined,
    );
  }, []);

  // The fleet, again whenever the plan or the type filter changes; only the
  // newest call's answer counts.
  const fleetRun = useRef(0);
  useEffect(() => {
    const run = ++fleetRun.current;
    setFleet(null);
    setFleetError(null);
    api.fleet(fleetQueryType(plan, typeFilter)).then(
      (answer) => {
        if (!alive.current || run !== fleetRun.current) return;
        const list = keepEligible(plan, answer ?? []);
        setFleet(list);
        setSelected((current) => chooseAircraft(list, current, plan, depRef.current));
      },
      (error: unknown) => {
        if (alive.current && run === fleetRun.current) setFleetError(errorText(error));
      },
    );
  }, [plan, typeFilter]);

  // The departure check follows the departure text and the simulator; the
  // previous answer stays until a newer one arrives.
  const checkRun = useRef(0);
  useEffect(() => {
    const run = ++checkRun.current;
    if (!airportPattern.test(dep)) {
      setCheck(null);
      return;
    }
    api.checkDeparture(dep).then(
      (answer) => {
        if (alive.current && run === checkRun.current) setCheck(answer as DepartureCheck);
      },
      () => undefined,
    );
  }, [dep, sim.lat, sim.lon, sim.active]);

  const offered = fleet ? orderFleet(fleet, dep, typeFilter) : [];
  const aircraft = fleet?.find((a) => sameAircraft(a, selected)) ?? null;
  const airportsOk = airportsAcceptable(plan.kind, dep, arr, flightNumber);
  const ready = aircraft !== null && check?.ok === true && airportsOk && !starting;
  const hint = startHint({ simActive: Boolean(sim.active), check, aircraftChosen: aircraft !== null, airportsOk });
  const suggestion = plan.kind === "charter" ? simSuggestion(sim, check, dep) : null;

  const start = () => {
    if (!ready || !aircraft) return;
    setStarting(true);
    setStartError(null);
    const req = buildStartRequest({
      plan,
      aircraft,
      network,
      gate,
      dep,
      arr,
      flightNumber,
      privateAllowed,
      privateTicked,
      now: Date.now(),
    });
    api.startFlight(req).then(
      (flight) => {
        if (alive.current) props.onStarted(flight);
      },
      (error: unknown) => {
        if (!alive.current) return;
        setStartError(errorText(error));
        setStarting(false);
      },
    );
  };

  const types = plan.types.join(", ");
  const typeChoices =
    plan.types.length > 1
      ? plan.types
      : [...new Set([...(fleet ?? []).map((a) => a.icaoType), ...(typeFilter ? [typeFilter] : [])])].sort((a, b) =>
          a < b ? -1 : a > b ? 1 : 0,
        );
  const aircraftPlaceholder = !fleet ? "Loading fleet" : fleet.length === 0 ? "No aircraft available" : "Choose an aircraft";

  return (
    <div class="stack setup" style={{ "--gap": "1.5rem" }}>
      <div class="page-head">
        <div>
          <h1>Flight setup</h1>
          <p>
            {plan.kind === "bid"
              ? "Scheduled flight"
              : plan.kind === "ofp"
                ? "Charter from your SimBrief plan"
                : "Charter flight"}
          </p>
        </div>
        <button type="button" class="btn btn-quiet" onClick={props.onBack}>
          Back
        </button>
      </div>

      <FlightStrip
        label={plan.kind === "bid" ? "Scheduled" : "Charter"}
        callsign={plan.callsign || "Charter"}
        sub={plan.flightNumber || "Flight number assigned at start"}
        aircraft={aircraft ? `${aircraft.icaoType} ${aircraft.registration}` : null}
        dep={dep || "----"}
        arr={arr || "----"}
        alt={plan.altIcao}
        level={plan.level}
        planned={plan.ofp ? { out: plan.ofp.schedOut, in: plan.ofp.schedIn } : null}
      />

      {plan.ofp && (
        <p class="small muted setup-plan">
          Using SimBrief plan {plan.ofp.callsign}, generated {planTime(plan.ofp.generatedAt)}Z.
        </p>
      )}

      <div class="setup-grid">
        <form
          class="card"
          onSubmit={(e) => {
            e.preventDefault();
            start();
          }}
        >
          <div class="card-body">
            {plan.kind === "charter" && (
              <>
                <div class="field-row">
                  <div class="field">
                    <label class="label" for="dep">
                      Departure
                    </label>
                    <input
                      id="dep"
                      class="input mono"
                      maxLength={4}
                      value={dep}
                      aria-invalid={invalid(dep, airportPattern)}
                      onInput={(e) => setDep(capitals(e.currentTarget.value))}
                    />
                  </div>
                  <div class="field">
                    <label class="label" for="arr">
                      Arrival
                    </label>
                    <input
                      id="arr"
                      class="input mono"
                      maxLength={4}
                      value={arr}
                      aria-invalid={invalid(arr, airportPattern)}
                      onInput={(e) => setArr(capitals(e.currentTarget.value))}
                    />
                  </div>
                  <div class="field">
                    <label class="label" for="fno">
                      Flight number
                    </label>
                    <input
                      id="fno"
                      class="input mono"
                      maxLength={7}
                      placeholder="Optional"
                      value={flightNumber}
                      aria-invalid={invalid(flightNumber, flightNumberPattern)}
                      onInput={(e) => setFlightNumber(capitals(e.currentTarget.value))}
                    />
                  </div>
                </div>
                {dep !== "" && dep === arr && (
                  <p class="error-text">Departure and arrival must be different airports.</p>
                )}
                {suggestion && (
                  <div class="row setup-suggestion">
                    <span class="small">Your simulator is at {suggestion}.</span>
                    <button type="button" class="btn btn-quiet btn-sm" onClick={() => setDep(suggestion)}>
                      Depart from {suggestion}
                    </button>
                  </div>
                )}
              </>
            )}

            {plan.types.length !== 1 && (
              <div class="field">
                <label class="label" for="type">
                  Aircraft type
                </label>
                <select id="type" class="select" value={typeFilter} onChange={(e) => setTypeFilter(e.currentTarget.value)}>
                  <option value="">{plan.types.length > 1 ? `Any eligible (${types})` : "Any type"}</option>
                  {typeChoices.map((t) => (
                    <option key={t} value={t}>
                      {t}
                    </option>
                  ))}
                </select>
              </div>
            )}

            <div class="field">
              <label class="label" for="aircraft">
                Aircraft
              </label>
              <select
                id="aircraft"
                class="select"
                disabled={!fleet || fleet.length === 0}
                value={aircraft ? String(aircraft.id) : ""}
                onChange={(e) => {
                  const value = e.currentTarget.value;
                  setSelected(fleet?.find((a) => String(a.id) === value)?.id ?? null);
                }}
              >
                <option value="">{aircraftPlaceholder}</option>
                {offered.map((a) => (
                  <option key={String(a.id)} value={String(a.id)}>
                    {`${a.registration} ${a.icaoType}, ${a.subfleet ?? ""}${a.locationIcao ? `, at ${a.locationIcao}` : ""}`}
                  </option>
                ))}
              </select>
              <p class="hint">
                Aircraft you are rated for{plan.types.length > 0 ? `, filtered to ${types}` : ""}.
              </p>
              {fleetError && <p class="error-text">{fleetError}</p>}
            </div>

            <div class="field-row">
              <div class="field">
                <label class="label" for="network">
                  Network
                </label>
                <select id="network" class="select" value={network} onChange={(e) => setNetwork(e.currentTarget.value)}>
                  {networkOptions.map((n) => (
                    <option key={n.value} value={n.value}>
                      {n.label}
                    </option>
                  ))}
                </select>
              </div>
              <div class="field">
                <label class="label" for="gate">
                  Gate
                </label>
                <input
                  id="gate"
                  class="input mono"
                  maxLength={12}
                  placeholder="Optional"
                  value={gate}
                  onInput={(e) => setGate(capitals(e.currentTarget.value))}
                />
              </div>
            </div>

            {privateAllowed && (
              <div class="field">
                <label class="check">
                  <input
                    type="checkbox"
                    checked={privateTicked}
                    onChange={(e) => setPrivateTicked(e.currentTarget.checked)}
                  />
                  <span>Private flight</span>
                </label>
                <p class="hint">Stays out of the flight feed, and only admins see it on the map.</p>
              </div>
            )}

            {startError && (
              <div class="alert alert-bad setup-error" role="alert">
                {startError}
              </div>
            )}

            <div class="row setup-actions">
              <button type="submit" class="btn btn-primary btn-lg" disabled={!ready}>
                {starting ? "Starting" : "Start flight"}
              </button>
              {!ready && !starting && hint && <p class="hint setup-hint">{hint}</p>}
            </div>
          </div>
        </form>

        <section class="card" aria-labelledby="setup-sim-title">
          <div class="card-body stack">
            <h2 id="setup-sim-title" class="h3">
              Simulator
            </h2>
            <SimList sim={sim} />
            {sim.active && (
              <dl class="dl small">
                <dt>Aircraft</dt>
                <dd>{sim.info?.title || sim.info?.aircraftIcao || "Unknown"}</dd>
                {sim.info?.tail && (
                  <>
                    <dt>Tail</dt>
                    <dd>{sim.info.tail}</dd>
                  </>
                )}
                <dt>Position</dt>
                <dd>{sim.nearestIcao ? `${sim.nearestNm} nm from ${sim.nearestIcao}` : "Unknown"}</dd>
              </dl>
            )}
            {check && <p class={`tag ${check.ok ? "tag-ok" : "tag-warn"} setup-check`}>{check.message}</p>}
          </div>
        </section>
      </div>
    </div>
  );
}
