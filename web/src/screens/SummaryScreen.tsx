// The flight report before filing: score, landing, times and fuel, the
// delay code when the departure was late, notes, and filing.
import { useEffect, useRef, useState } from "preact/hooks";
import { FlightStrip } from "../components/FlightStrip";
import { formatDuration, formatLevel, formatNumber, formatTimeZ, formatWeight } from "../formats";
import { delayCodes, fuelUsedText, needsDelayCode, scoreTone, type FlightDetails } from "../flight_report";
import { errorText } from "../loader";
import { flightStripProps } from "./LiveScreen";

const fixed = (n: number | null | undefined, digits: number, unit = "") =>
  typeof n === "number" && Number.isFinite(n) ? `${n.toFixed(digits)}${unit}` : "—";

export function SummaryScreen(props: {
  flight: FlightDetails;
  units: "kg" | "lb";
  onBack: () => void;
  // Files the report; the page's root owns the call, so its answer survives
  // the flight's end that the back end announces before answering.
  onFile: (notes: string | null, delayCode: string | null) => Promise<void>;
}) {
  const { flight, units } = props;
  const ctx = flight.ctx;
  const [notes, setNotes] = useState("");
  const [code, setCode] = useState("");
  const [filing, setFiling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const askCode = needsDelayCode(flight.delayMinutes);
  const busy = filing || flight.filing === true;
  const shownError = error ?? flight.lastError ?? null;

  const file = () => {
    setFiling(true);
    setError(null);
    props.onFile(notes === "" ? null : notes, askCode && code !== "" ? code : null).catch((e: unknown) => {
      if (!alive.current) return;
      setError(errorText(e));
      setFiling(false);
    });
  };

  const tone = typeof flight.score === "number" ? scoreTone(flight.score) : null;
  const delay = flight.delayMinutes;
  const row = (label: string, value: string) => (
    <>
      <dt>{label}</dt>
      <dd>{value}</dd>
    </>
  );

  return (
    <div class="stack summary" style={{ "--gap": "1.5rem" }}>
      <div class="page-head">
        <div>
          <h1>Flight report</h1>
          <p>Check the numbers, add a note if needed, and file.</p>
        </div>
        <button type="button" class="btn btn-quiet" onClick={props.onBack}>
          Back to flight
        </button>
      </div>
      <FlightStrip {...flightStripProps(flight, "Completed", flight.actualArrIcao || ctx.arrIcao || "----")} />
      {flight.diverted && (
        <div class="alert alert-warn" role="status">
          Diverted to {flight.actualArrIcao}. Planned arrival was {ctx.arrIcao}.
        </div>
      )}
      <div class="summary-grid">
        <section class="card" aria-labelledby="score-title">
          <div class="card-body stack">
            <h2 id="score-title" class="visually-hidden">
              Score
            </h2>
            <div>
              <div class="score-label">Score</div>
              <div class="row">
                <span class="score-value">{typeof flight.score === "number" ? formatNumber(flight.score) : "—"}</span>
                {tone && <span class={`tag tag-${tone.tone}`}>{tone.label}</span>}
              </div>
            </div>
            <dl class="dl score-lines">
              {row("Landing rate", typeof flight.landingRateFpm === "number" ? `${formatNumber(flight.landingRateFpm)} fpm` : "—")}
              {row("Touchdown G", fixed(flight.landingG, 2))}
              {row("Pitch", fixed(flight.touchdownPitch, 1, "°"))}
              {typeof flight.bounces === "number" && flight.bounces > 0 && row("Bounces", String(flight.bounces))}
            </dl>
          </div>
        </section>
        <section class="card" aria-labelledby="times-title">
          <div class="card-body stack">
            <h2 id="times-title" class="h3">
              Times and fuel
            </h2>
            <dl class="dl times-lines">
              {row("Block time", formatDuration(flight.blockMinutes))}
              {row("Air time", formatDuration(flight.airMinutes))}
              <dt>Out</dt>
              <dd>
                {formatTimeZ(flight.out?.at)}
                {typeof delay === "number" && (
                  <>
                    {" "}
                    <span class="muted">({delay > 0 ? `${delay} min late` : "on time"})</span>
                  </>
                )}
              </dd>
              {row("Fuel used", fuelUsedText(flight.fuelUsedKg, ctx.plannedFuelKg, units))}
              {row("Distance", typeof flight.distanceNm === "number" ? `${formatNumber(flight.distanceNm)} nm` : "—")}
              {row("Cruise", formatLevel(flight.cruiseLevel))}
              <dt>Weights</dt>
              <dd class="small">
                ZFW {formatWeight(flight.zfwKg, units)}, TOW {formatWeight(flight.towKg, units)}, LDW{" "}
                {formatWeight(flight.ldwKg, units)}
              </dd>
            </dl>
          </div>
        </section>
      </div>
      <form
        class="card"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy && flight.canFile) file();
        }}
      >
        <div class="card-body">
          {askCode && (
            <div class="field">
              <label class="label" for="delay">
                Delay code
              </label>
              <select id="delay" class="select" value={code} onChange={(e) => setCode(e.currentTarget.value)}>
                <option value="">No code</option>
                {delayCodes.map(([value, reason]) => (
                  <option key={value} value={value}>
                    {value} {reason}
                  </option>
                ))}
              </select>
              <p class="hint">
                Out was {delay} minutes after schedule. Pick the main reason using the IATA delay code.
              </p>
            </div>
          )}
          <div class="field">
            <label class="label" for="notes">
              Notes
            </label>
            <textarea
              id="notes"
              class="textarea"
              maxLength={2000}
              placeholder="Optional. Anything the reviewer should know."
              value={notes}
              onInput={(e) => setNotes(e.currentTarget.value)}
            />
          </div>
          {shownError && (
            <div class="alert alert-bad setup-error" role="alert">
              {shownError}
            </div>
          )}
          <div class="row setup-actions">
            <button type="submit" class="btn btn-primary btn-lg" disabled={busy || !flight.canFile}>
              {busy ? "Filing" : "File report"}
            </button>
            {!flight.canFile && (
              <p class="hint">Set the parking brake and shut down the engines to finish the flight.</p>
            )}
          </div>
        </div>
      </form>
    </div>
  );
}
