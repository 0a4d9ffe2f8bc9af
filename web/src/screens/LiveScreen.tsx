// The flight in progress, redrawn from every "flight" event: strip, live
// figures, the flight log, the inbox, the reporting state and cancelling.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../bridge";
import { ConfirmDialog } from "../components/ConfirmDialog";
import { FlightStrip } from "../components/FlightStrip";
import { formatNumber, formatTimeZ, formatWeight } from "../formats";
import {
  altitudeText,
  eventTone,
  reportStatus,
  uplinkKindLabels,
  verticalSpeedText,
  type FlightDetails,
} from "../flight_report";
import { errorText } from "../loader";

export function flightStripProps(flight: FlightDetails, label: string, arrival: string) {
  const ctx = flight.ctx;
  return {
    label,
    callsign: ctx.callsign,
    sub: ctx.flightNumber ?? "",
    aircraft: ctx.aircraft ? `${ctx.aircraft.icaoType} ${ctx.aircraft.registration}` : null,
    dep: ctx.depIcao ?? "----",
    arr: arrival,
    alt: ctx.altIcao ?? null,
    level: flight.cruiseLevel ?? ctx.cruiseLevel ?? null,
    phase: flight.phaseLabel,
    times: { out: flight.out?.at, off: flight.off?.at, on: flight.on?.at, in: flight.in?.at },
    planned: { out: ctx.schedOut, in: ctx.schedIn },
  };
}

export function LiveScreen(props: { flight: FlightDetails; units: "kg" | "lb"; onReview: () => void }) {
  const { flight, units } = props;
  const ctx = flight.ctx;
  const live = flight.live ?? null;
  const [cancelOpen, setCancelOpen] = useState(false);
  const [cancelBusy, setCancelBusy] = useState(false);
  const [cancelError, setCancelError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const arrival = (flight.diverted && flight.actualArrIcao) || ctx.arrIcao || "----";
  const events = [...(flight.events ?? [])].reverse();
  const inbox = [...(flight.inbox ?? [])].reverse();

  const cancel = () => {
    setCancelBusy(true);
    setCancelError(null);
    api.cancelFlight().then(
      () => {
        if (!alive.current) return;
        setCancelBusy(false);
        setCancelOpen(false);
      },
      (error: unknown) => {
        if (!alive.current) return;
        setCancelBusy(false);
        setCancelError(errorText(error));
      },
    );
  };

  const figure = (label: string, value: string) => (
    <div>
      <div class="stat-label">{label}</div>
      <div class="stat-value">{value}</div>
    </div>
  );

  return (
    <div class="stack live" style={{ "--gap": "1.5rem" }}>
      <FlightStrip {...flightStripProps(flight, "In flight", arrival)} />
      {live?.paused === true && (
        <div class="alert alert-warn" role="status">
          Simulator paused. Tracking resumes when you unpause.
        </div>
      )}
      {flight.canFile && (
        <div class="alert alert-ok spread" role="status">
          <span>
            On block at {flight.actualArrIcao || ctx.arrIcao}. Review your report and file it.
          </span>
          <button type="button" class="btn btn-primary btn-sm" onClick={props.onReview}>
            Review and file
          </button>
        </div>
      )}
      <div class="stats live-stats card card-body">
        {figure("Altitude", altitudeText(live))}
        {figure("Ground speed", live && typeof live.gsKt === "number" ? `${formatNumber(live.gsKt)} kt` : "—")}
        {figure("Vertical speed", live ? verticalSpeedText(live.vsFpm) : "—")}
        {figure("Fuel", live ? formatWeight(live.fuelKg, units) : "—")}
        {figure("Distance flown", typeof flight.distanceNm === "number" ? `${formatNumber(flight.distanceNm)} nm` : "—")}
      </div>
      <div class="live-grid">
        <section class="card" aria-labelledby="log-title">
          <div class="card-head">
            <h2 id="log-title" class="h3">
              Flight log
            </h2>
            <span class="muted small">{events.length} entries</span>
          </div>
          <div class="card-body scroll-pane">
            {events.length === 0 ? (
              <p class="muted">Events appear here as the flight progresses.</p>
            ) : (
              <ol class="timeline" aria-live="polite">
                {events.map((e, i) => (
                  <li key={`${e.at}-${e.code}-${events.length - i}`} data-code={e.code} data-tone={eventTone(e.code) ?? undefined}>
                    <span class="timeline-time">{formatTimeZ(e.at)}</span>
                    <span class="timeline-message">{e.message}</span>
                  </li>
                ))}
              </ol>
            )}
          </div>
        </section>
        <section class="card" aria-labelledby="inbox-title">
          <div class="card-head">
            <h2 id="inbox-title" class="h3">
              DIDAD inbox
            </h2>
            {inbox.length > 0 && <span class="muted small">{inbox.length} received</span>}
          </div>
          <div class="card-body scroll-pane">
            {inbox.length === 0 ? (
              <p class="muted">No messages yet. Dispatch uplinks such as loadsheets and weather show up here.</p>
            ) : (
              <div class="inbox">
                {inbox.map((m) => (
                  <article key={String(m.id)} class="stack" style={{ "--gap": "0.4rem" }}>
                    <div class="spread">
                      <span class="row" style={{ "--gap": "0.5rem" }}>
                        <span class="tag">{uplinkKindLabels[m.kind] ?? m.kind}</span>
                        <strong class="mono">{m.from}</strong>
                      </span>
                      <span class="muted small mono">{formatTimeZ(m.at)}</span>
                    </div>
                    <div class="inbox-body">{m.body}</div>
                  </article>
                ))}
              </div>
            )}
          </div>
        </section>
      </div>
      <div class="spread live-foot">
        <p class="muted small" role="status">
          {reportStatus(flight, formatTimeZ)}
        </p>
        <button
          type="button"
          class="btn btn-danger btn-sm"
          onClick={() => {
            setCancelError(null);
            setCancelOpen(true);
          }}
        >
          Cancel flight
        </button>
      </div>
      <ConfirmDialog
        id="cancel-flight-dialog"
        open={cancelOpen}
        title={`Cancel ${ctx.callsign}?`}
        confirmLabel="Cancel flight"
        cancelLabel="Keep flying"
        danger
        busy={cancelBusy}
        onConfirm={cancel}
        onClose={() => setCancelOpen(false)}
      >
        <p>The flight is closed on the crew site and nothing is filed. This cannot be undone.</p>
        {cancelError && <p class="error-text">{cancelError}</p>}
      </ConfirmDialog>
    </div>
  );
}
