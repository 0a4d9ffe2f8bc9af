// The airline's flights in progress on the map, fetched every 15 seconds
// while the window is visible, with a side card listing them or showing the
// selected one.
import { useEffect, useState } from "preact/hooks";
import { api } from "../bridge";
import { formatNumber } from "../formats";
import { errorText } from "../loader";
import { refreshMs } from "../map/geo";
import { LiveMapCanvas } from "../map/LiveMapCanvas";
import { networkLabel, phaseLabel, type LiveMapFlight } from "../map/labels";

type Id = LiveMapFlight["id"];

export function sideOrder(flights: LiveMapFlight[], mine: string | null): LiveMapFlight[] {
  const own = flights.filter((f) => mine !== null && f.callsign === mine);
  const others = flights.filter((f) => !(mine !== null && f.callsign === mine));
  others.sort((a, b) => a.callsign.localeCompare(b.callsign));
  return [...own, ...others];
}

export function LiveMapScreen(props: { mine: string | null }) {
  const [all, setAll] = useState<boolean | null>(null);
  const [flights, setFlights] = useState<LiveMapFlight[]>([]);
  const [arrived, setArrived] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<Id | null>(null);
  const [fitKey, setFitKey] = useState(0);

  useEffect(() => {
    let live = true;
    api.pilot().then(
      (pilot) => {
        if (live) setAll(pilot?.privateFlights === true);
      },
      () => {
        if (live) setAll(false);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  // The refresh loop: one fetch at a time, the next 15 s after this one
  // ends; nothing is fetched while the window is hidden, and showing it
  // fetches at once.
  useEffect(() => {
    if (all === null) return;
    let stopped = false;
    let running = false;
    let timer: number | undefined;
    const schedule = () => {
      if (!stopped) timer = window.setTimeout(refresh, refreshMs);
    };
    const refresh = () => {
      window.clearTimeout(timer);
      timer = undefined;
      if (document.visibilityState !== "visible") {
        schedule();
        return;
      }
      running = true;
      api.liveMap(all).then(
        (list) => {
          if (stopped) return;
          running = false;
          setFlights(Array.isArray(list) ? (list as LiveMapFlight[]) : []);
          setError(null);
          setArrived(true);
          schedule();
        },
        (e: unknown) => {
          if (stopped) return;
          running = false;
          setError(errorText(e));
          schedule();
        },
      );
    };
    const onVisibility = () => {
      if (document.visibilityState === "visible" && !running) refresh();
    };
    document.addEventListener("visibilitychange", onVisibility);
    refresh();
    return () => {
      stopped = true;
      window.clearTimeout(timer);
      document.removeEventListener("visibilitychange", onVisibility);
    };
  }, [all]);

  const selected = flights.find((f) => f.id === selectedId) ?? null;
  const n = flights.length;
  const line = !arrived
    ? "Loading flights…"
    : n === 0
      ? "No Tarnel flights in the air right now."
      : `${n} ${n === 1 ? "flight" : "flights"} in progress.`;

  return (
    <div class="livemap stack" style={{ "--gap": "1.25rem" }}>
      <div class="page-head">
        <div>
          <h1>Live map</h1>
          <p class="muted">{line}</p>
        </div>
        <button type="button" class="btn btn-quiet btn-sm" disabled={n === 0} onClick={() => setFitKey((k) => k + 1)}>
          Fit all
        </button>
      </div>
      {error && (
        <div class="alert alert-warn" role="status">
          {error} Showing the last positions received.
        </div>
      )}
      <div class="livemap-body">
        <div class="card livemap-map">
          <LiveMapCanvas
            flights={flights}
            selectedId={selectedId}
            mine={props.mine}
            onSelect={setSelectedId}
            fitKey={fitKey}
          />
        </div>
        <aside class="card livemap-side">
          {selected ? (
            <div class="card-body stack">
              <div class="spread">
                <h2 class="h3 mono">{selected.callsign}</h2>
                <button type="button" class="btn btn-quiet btn-sm" onClick={() => setSelectedId(null)}>
                  All flights
                </button>
              </div>
              <p class="muted">
                {selected.dep.icao} to {selected.arr.icao}
              </p>
              <dl class="dl small">
                <dt>Pilot</dt>
                <dd>{selected.pilot}</dd>
                {selected.crew && selected.crew.length > 0 && (
                  <>
                    <dt>Crew</dt>
                    <dd>{selected.crew.join(", ")}</dd>
                  </>
                )}
                <dt>Aircraft</dt>
                <dd>{selected.aircraft || "—"}</dd>
                <dt>Phase</dt>
                <dd>{phaseLabel(selected.phase) ?? "—"}</dd>
                <dt>Altitude</dt>
                <dd>{typeof selected.altitudeFt === "number" ? `${formatNumber(selected.altitudeFt)} ft` : "—"}</dd>
                <dt>Ground speed</dt>
                <dd>{typeof selected.groundSpeedKt === "number" ? `${selected.groundSpeedKt} kt` : "—"}</dd>
                <dt>Network</dt>
                <dd>{networkLabel(selected.network)}</dd>
              </dl>
            </div>
          ) : arrived && n === 0 ? (
            <div class="card-body">
              <p class="muted">Nobody is flying at the moment.</p>
            </div>
          ) : (
            <ul class="livemap-list">
              {sideOrder(flights, props.mine).map((f) => (
                <li key={String(f.id)}>
                  <button type="button" class="livemap-item" onClick={() => setSelectedId(f.id)}>
                    <span class="mono">{f.callsign}</span>
                    <span class="muted small">
                      {f.dep.icao} to {f.arr.icao}
                    </span>
                    <span class="row" style={{ "--gap": "0.35rem" }}>
                      {f.private && <span class="tag">Private</span>}
                      {props.mine !== null && f.callsign === props.mine && <span class="tag tag-ok">You</span>}
                    </span>
                    {phaseLabel(f.phase) && <span class="livemap-item-phase">{phaseLabel(f.phase)}</span>}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </aside>
      </div>
    </div>
  );
}
