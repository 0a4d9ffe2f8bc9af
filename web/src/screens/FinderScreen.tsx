// The view `finder`: the loaded aircraft's variables that changed, most
// recent first, to pin and copy as profile lines.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api } from "../bridge";
import {
  emptyFinderStatus,
  finderAge,
  finderPollMs,
  finderProfileText,
  finderWarnings,
  visibleFinderRows,
} from "../finder";
import { formatNumber } from "../formats";
import { errorText } from "../loader";
import type { FinderRow, FinderStatus } from "../types";

const ignore = () => undefined;
export const finderCopiedMs = 1500;

function plain(value: number | null | undefined): string {
  return typeof value === "number" ? String(value) : "—";
}

export function FinderScreen(props: { onBack: () => void }) {
  const [status, setStatus] = useState<FinderStatus>(emptyFinderStatus);
  const [filter, setFilter] = useState("");
  const [pinned, setPinned] = useState<ReadonlyMap<string, FinderRow>>(new Map());
  const [copied, setCopied] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const left = useRef(false);

  const take = (answer: FinderStatus) => {
    setStatus(answer);
    setPinned((current) => {
      if (current.size === 0) return current;
      const next = new Map(current);
      for (const row of answer.rows) if (next.has(row.name)) next.set(row.name, row);
      return next;
    });
  };

  useEffect(() => {
    left.current = false;
    const poll = () => {
      api.finderPoll().then((answer) => {
        if (!left.current) take(answer);
      }, ignore);
    };
    poll();
    const timer = setInterval(poll, finderPollMs);
    return () => {
      left.current = true;
      clearInterval(timer);
      api.finderStop().catch(ignore);
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), finderCopiedMs);
    return () => clearTimeout(timer);
  }, [copied]);

  const start = () => {
    setError(null);
    api
      .finderStart()
      .then(() => {
        if (left.current) {
          api.finderStop().catch(ignore);
          return;
        }
        return api.finderPoll().then((answer) => {
          if (!left.current) take(answer);
        });
      })
      .catch((e: unknown) => {
        if (!left.current) setError(errorText(e));
      });
  };

  const stop = () => {
    api.finderStop().then(
      () => !left.current && setStatus(emptyFinderStatus),
      (e: unknown) => !left.current && setError(errorText(e)),
    );
  };

  const togglePin = (row: FinderRow) => {
    setPinned((current) => {
      const next = new Map(current);
      if (next.has(row.name)) next.delete(row.name);
      else next.set(row.name, row);
      return next;
    });
  };

  const copy = () => {
    const clipboard = navigator.clipboard;
    if (!clipboard) return;
    clipboard.writeText(finderProfileText([...pinned.keys()])).then(
      () => !left.current && setCopied(true),
      () => !left.current && setError("Could not reach the clipboard."),
    );
  };

  const rows = useMemo(() => visibleFinderRows(status.rows, pinned, filter), [status, pinned, filter]);
  const warnings = finderWarnings(status);

  return (
    <section class="stack finder">
      <div class="page-head spread">
        <div>
          <h1>Variable finder</h1>
          <p class="muted">
            Flip a switch in the cockpit and its variable rises to the top. Pin the ones you want and copy them as
            profile lines.
          </p>
        </div>
        <div class="row">
          {status.running ? (
            <button type="button" class="btn btn-outline" onClick={stop}>
              Stop
            </button>
          ) : (
            <button type="button" class="btn btn-primary" onClick={start}>
              Start
            </button>
          )}
          <button type="button" class="btn btn-quiet" onClick={props.onBack}>
            Back to settings
          </button>
        </div>
      </div>

      {error && (
        <div class="alert alert-bad" role="alert">
          {error}
        </div>
      )}
      {status.health !== null && (
        <div class="alert alert-warn" role="status">
          {status.health}
        </div>
      )}
      {warnings.map((text) => (
        <div key={text} class="alert alert-warn" role="status">
          {text}
        </div>
      ))}

      <div class="card">
        <div class="card-head spread">
          <div class="row">
            <input
              class="input mono"
              placeholder="Filter by name"
              aria-label="Filter variables"
              value={filter}
              onInput={(e) => setFilter(e.currentTarget.value)}
            />
            <button type="button" class="btn btn-sm btn-outline" disabled={pinned.size === 0} onClick={copy}>
              {copied ? "Copied" : `Copy ${pinned.size} pinned as TOML`}
            </button>
          </div>
          <span class="small muted">
            {status.running ? `${formatNumber(status.total)} variables in this aircraft` : "Not scanning"}
          </span>
        </div>
        <div class="table-wrap">
          <table class="table">
            <thead>
              <tr>
                <th>Name</th>
                <th>Value</th>
                <th>Before</th>
                <th>Changes</th>
                <th>When</th>
                <th />
              </tr>
            </thead>
            <tbody>
              {rows.length === 0 ? (
                <tr>
                  <td class="muted" colSpan={6}>
                    {status.running ? "Nothing has changed yet. Move a switch." : "Press Start, then move a switch in the cockpit."}
                  </td>
                </tr>
              ) : (
                rows.map((row) => {
                  const isPinned = pinned.has(row.name);
                  return (
                    <tr key={row.name}>
                      <td class="code small">{row.name}</td>
                      <td class="code">{plain(row.value)}</td>
                      <td class="code muted">{plain(row.previous)}</td>
                      <td>{row.changes}</td>
                      <td class="muted small">{finderAge(status.nowMs, row.lastChangedMs)}</td>
                      <td class="num">
                        <button
                          type="button"
                          class={`btn btn-sm ${isPinned ? "btn-primary" : "btn-quiet"}`}
                          aria-pressed={isPinned}
                          onClick={() => togglePin(row)}
                        >
                          {isPinned ? "Pinned" : "Pin"}
                        </button>
                      </td>
                    </tr>
                  );
                })
              )}
            </tbody>
          </table>
        </div>
      </div>
    </section>
  );
}
