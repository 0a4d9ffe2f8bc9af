// The crew lobby: start a session (with invitations), join one by its code,
// and switch on the PMDG 777's data broadcast.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../bridge";
import { ConfirmDialog } from "../components/ConfirmDialog";
import {
  crewCodePattern,
  normalizeCrewCode,
  parsePilotNumbers,
  pmdgManualText,
  profileLine,
} from "../crew";
import { errorText } from "../loader";
import type { CrewStatus, FlightView, PmdgStatus, ProfileInfo, SimStatus } from "../types";

type Running = "start" | "join" | null;

export function CrewLobby(props: {
  sim: SimStatus;
  flight: FlightView | null;
  // The simulator interface's warning, which a session's screen shows as its banner.
  simWarning: string | null;
  onStatus: (status: CrewStatus) => void;
}) {
  const [invitees, setInvitees] = useState("");
  const [code, setCode] = useState("");
  const [running, setRunning] = useState<Running>(null);
  const [error, setError] = useState<string | null>(null);
  const [profile, setProfile] = useState<ProfileInfo | null>(null);
  const [pmdg, setPmdg] = useState<PmdgStatus | null>(null);
  const [pmdgOpen, setPmdgOpen] = useState(false);
  const [enabling, setEnabling] = useState(false);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const connected = Boolean(props.sim.active && props.sim.info);
  const title = props.sim.active ? (props.sim.info?.title ?? null) : null;

  // The look-ups follow the loaded aircraft; an answer for an older title
  // is dropped.
  const lookup = useRef(0);
  useEffect(() => {
    const id = ++lookup.current;
    setProfile(null);
    setPmdg(null);
    if (!title) return;
    const current = () => alive.current && id === lookup.current;
    api.crewProfile(title).then(
      (info) => current() && setProfile(info ?? null),
      () => current() && setProfile(null),
    );
    api.pmdgStatus(title).then(
      (status) => current() && setPmdg(status ?? null),
      () => current() && setPmdg(null),
    );
  }, [title]);

  const run = (which: Exclude<Running, null>, call: () => Promise<CrewStatus>) => {
    setRunning(which);
    setError(null);
    call().then(
      (status) => {
        if (!alive.current) return;
        setRunning(null);
        props.onStatus(status);
      },
      (e: unknown) => {
        if (!alive.current) return;
        setRunning(null);
        setError(errorText(e));
      },
    );
  };

  const start = () =>
    run("start", () => api.crewCreate(props.flight?.ctx.pirepId ?? null, parsePilotNumbers(invitees)));
  const join = () => run("join", () => api.crewJoin(code));

  const enablePmdg = () => {
    setEnabling(true);
    setError(null);
    api.pmdgEnable(title ?? "").then(
      (status) => {
        if (!alive.current) return;
        setPmdg(status);
        setPmdgOpen(false);
        setEnabling(false);
      },
      (e: unknown) => {
        if (!alive.current) return;
        setPmdgOpen(false);
        setError(errorText(e));
        setEnabling(false);
      },
    );
  };

  const codeInvalid = code.length > 0 && !crewCodePattern.test(code);
  const busy = running !== null;
  const showPmdg = pmdg && (pmdg.state === "disabled" || pmdg.state === "notFound");

  return (
    <section class="stack crew">
      <div class="page-head">
        <div>
          <h1>Crew</h1>
          {/* Where the cockpit is not shared, nothing of the host's aircraft is seen. */}
          <p>Fly one cockpit together. {props.simWarning ?? "The host's aircraft is the one everyone sees."}</p>
        </div>
      </div>

      {error && (
        <div class="alert alert-bad pre-line" role="alert">
          {error}
        </div>
      )}

      {showPmdg && (
        <div class="card">
          <div class="card-head">
            <h2>PMDG 777 data link</h2>
          </div>
          <div class="card-body stack">
            <p class="muted">
              The 777 shares its cockpit only when its SDK broadcast is on. A change takes effect the next time the 777
              loads.
            </p>
            {pmdg.state === "disabled" ? (
              <p>
                Tarnel DIDAD can switch it on in <span class="mono">{pmdg.path}</span> and keeps a backup beside it.
              </p>
            ) : (
              <p class="pre-line">{pmdgManualText(pmdg.path)}</p>
            )}
          </div>
          {pmdg.state === "disabled" && (
            <div class="card-foot">
              <button type="button" class="btn btn-primary" onClick={() => setPmdgOpen(true)}>
                Turn on the data link
              </button>
            </div>
          )}
        </div>
      )}

      <div class="grid">
        <div class="card">
          <div class="card-head">
            <h2>Start a crew session</h2>
          </div>
          <div class="card-body stack">
            <p class="muted">
              {props.flight
                ? `Crew credit goes on ${props.flight.ctx.callsign}, your active flight.`
                : "Start a flight first if you want the crew credited on it; you can also start one later."}
            </p>
            <div class="field">
              <label class="label" for="crew-invitees">
                Invite pilot numbers
              </label>
              <input
                id="crew-invitees"
                class="input mono"
                placeholder="1002, 1003"
                value={invitees}
                onInput={(e) => setInvitees(e.currentTarget.value)}
              />
              <span class="hint">Comma separated. Anyone with the code can join too.</span>
            </div>
            {!connected ? (
              <p class="muted">Connect the simulator and load your aircraft first; the session is built around it.</p>
            ) : (
              profile && <p class="muted small">{profileLine(profile)}</p>
            )}
          </div>
          <div class="card-foot">
            <button type="button" class="btn btn-primary" disabled={!connected || busy} onClick={start}>
              {running === "start" ? "Starting…" : "Start session"}
            </button>
          </div>
        </div>

        <div class="card">
          <div class="card-head">
            <h2>Join a session</h2>
          </div>
          <div class="card-body stack">
            <p class="muted">Enter the six-character code the host gave you. Have the same aircraft loaded.</p>
            <div class="field">
              <label class="label" for="crew-code">
                Invite code
              </label>
              <input
                id="crew-code"
                class="input mono"
                maxLength={6}
                autocapitalize="characters"
                autocomplete="off"
                spellcheck={false}
                aria-invalid={codeInvalid ? "true" : undefined}
                value={code}
                onInput={(e) => {
                  const next = normalizeCrewCode(e.currentTarget.value);
                  e.currentTarget.value = next;
                  setCode(next);
                }}
              />
            </div>
            {!connected && <p class="muted">Connect the simulator first.</p>}
          </div>
          <div class="card-foot">
            <button
              type="button"
              class="btn btn-outline"
              disabled={!connected || codeInvalid || busy}
              onClick={join}
            >
              {running === "join" ? "Joining…" : "Join"}
            </button>
          </div>
        </div>
      </div>

      <ConfirmDialog
        id="pmdg-dialog"
        open={pmdgOpen}
        title="Turn on the 777 data link?"
        confirmLabel="Turn it on"
        cancelLabel="Not now"
        busy={enabling}
        onConfirm={enablePmdg}
        onClose={() => setPmdgOpen(false)}
      >
        <p>
          Tarnel DIDAD edits <span class="mono">{pmdg?.path ?? ""}</span> and saves a backup next to it. The 777 reads
          it the next time it loads.
        </p>
      </ConfirmDialog>
    </section>
  );
}
