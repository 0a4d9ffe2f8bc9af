// The confirmation after filing, with the pay of this flight once the
// finance summary has arrived.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../bridge";
import { formatMoney, paySummary, type FiledRecord, type FinanceSummary } from "../flight_report";

export function FiledScreen(props: { filed: FiledRecord; updateReady: boolean; onDone: () => void }) {
  const { result, callsign } = props.filed;
  const [finance, setFinance] = useState<FinanceSummary | null>(null);
  const done = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    done.current?.focus();
  }, []);

  useEffect(() => {
    let live = true;
    setFinance(null);
    api.finance().then(
      (answer) => {
        if (live) setFinance(answer as FinanceSummary);
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [result.pirepId]);

  const pay = paySummary(finance, result.pirepId);
  return (
    <section class="card filed" aria-labelledby="filed-title">
      <div class="card-body stack">
        <div class="small filed-key">Report filed</div>
        <h1 id="filed-title">{callsign} is filed</h1>
        <p class="muted">
          {result.state === "ACCEPTED" ? "Your report was accepted." : "Your report is waiting for review."} Score{" "}
          {result.score ?? "—"}.
        </p>
        {pay && (
          <div class="stack filed-money">
            <p class={pay.earned ? "filed-pay" : "muted"}>{pay.headline}</p>
            {pay.figures.length > 0 && (
              <div class="stats">
                {pay.figures.map((f) => (
                  <div key={f.label}>
                    <div class="stat-label">{f.label}</div>
                    <div class={`stat-value${f.cents < 0 ? " negative" : ""}`}>{formatMoney(f.cents)}</div>
                  </div>
                ))}
              </div>
            )}
            <p class="small muted">{pay.footer}</p>
          </div>
        )}
        <p class="small muted">You can find the full report and your finances on the crew site.</p>
        <div>
          <button ref={done} type="button" class="btn btn-primary" onClick={props.onDone}>
            {props.updateReady ? "Done and install update" : "Done"}
          </button>
        </div>
      </div>
    </section>
  );
}
