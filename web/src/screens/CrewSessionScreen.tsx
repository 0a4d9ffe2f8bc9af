// The crew session as the back end reports it: members, seats, the controls,
// the link and the sync health, and the actions the pilot's seat allows.
import { useEffect, useRef, useState } from "preact/hooks";
import { api } from "../bridge";
import { ConfirmDialog } from "../components/ConfirmDialog";
import {
  allowedCrewActions,
  clockDriftLine,
  cockpitShared,
  crewSessionOver,
  crewStatusBanner,
  linkSummary,
  memberName,
  notSharedText,
  profileLine,
  seatLabel,
  syncAttention,
  syncBadge,
  weatherLine,
  type AttentionState,
  type Tone,
} from "../crew";
import { formatNumber } from "../formats";
import { errorText } from "../loader";
import type { CrewStatus, FlightView } from "../types";

export const copiedMs = 1500;

const linkKindText: Record<string, string> = { direct: "Direct", relayed: "Relayed", unknown: "Checking…" };

const attentionTag: Record<AttentionState, { cls: string; text: string }> = {
  desynced: { cls: "tag tag-bad", text: "Out of sync" },
  unavailable: { cls: "tag", text: "Not on this aircraft" },
  converging: { cls: "tag tag-warn", text: "Catching up" },
};

function tagClass(tone: Tone): string {
  return `tag tag-${tone}`;
}

export function CrewSessionScreen(props: {
  status: CrewStatus;
  flight: FlightView | null;
  onStatus: (status: CrewStatus | null) => void;
}) {
  const { status } = props;
  const { session, runtime, profile } = status;
  const engine = runtime.engine;
  const [error, setError] = useState<string | null>(null);
  const [leaving, setLeaving] = useState(false);
  const [copied, setCopied] = useState(false);

  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), copiedMs);
    return () => clearTimeout(timer);
  }, [copied]);

  const over = crewSessionOver(status);
  const host = session.me.seat === "HOST";
  const allowed = allowedCrewActions(status);
  const banner = crewStatusBanner(status);
  const link = linkSummary(status);
  const shared = cockpitShared(status);
  const items = shared ? syncAttention(engine) : [];
  const badge = syncBadge(engine, items, shared);
  const weather = weatherLine(engine.wx);
  const drift = clockDriftLine(engine.zulu_drift_secs);
  const desynced = items.some((item) => item.state === "desynced");
  const credited = session.pirepId !== null && session.pirepId === (props.flight?.ctx.pirepId ?? null);

  const act = (action: Record<string, unknown>) => {
    setError(null);
    api.crewAction(action).catch((e: unknown) => {
      if (alive.current) setError(errorText(e));
    });
  };

  const leave = () => {
    setLeaving(true);
    setError(null);
    api.crewLeave().then(
      () => {
        if (!alive.current) return;
        setLeaving(false);
        props.onStatus(null);
      },
      (e: unknown) => {
        if (!alive.current) return;
        setLeaving(false);
        setError(errorText(e));
      },
    );
  };

  const copyCode = () => {
    const clipboard = navigator.clipboard;
    if (!clipboard) return;
    clipboard.writeText(session.code).then(
      () => alive.current && setCopied(true),
      () => undefined,
    );
  };

  // A member reconnecting to its host could answer neither dialog.
  const answerable = !over && !status.reconnecting;
  const offerOpen = !host && engine.session.pending_offer === session.me.peerId && answerable;
  const requester = engine.session.pending_request;
  const requestOpen = host && requester !== null && answerable;
  // The title keeps its name while the dialog closes.
  const shownRequester = useRef<number | null>(null);
  if (requester !== null) shownRequester.current = requester;

  // Only the pilot's own refusal declines: a dialog that closes because the
  // next status no longer shows the offer or the request sends nothing, or
  // it would turn away a request that has just arrived from someone else.
  // Statuses come at most four times a second, so a request made again right
  // after a refusal may arrive without a status in between that shows none:
  // each status that still shows one opens the dialog again.
  const declineIfPilot = (byPilot: boolean) => {
    if (byPilot) act({ kind: "declineControl" });
  };

  return (
    <section class="stack crew">
      <div class="page-head spread">
        <div>
          <h1>{session.aircraftTitle}</h1>
          <div class="row">
            <span class="tag tag-accent mono">{session.code}</span>
            <button type="button" class="btn btn-sm btn-quiet" onClick={copyCode}>
              {copied ? "Copied" : "Copy code"}
            </button>
            {credited ? (
              <span class="muted">Crew credit on {props.flight?.ctx.callsign}</span>
            ) : (
              host && !over && <span class="muted">Start a flight to credit the crew on it</span>
            )}
          </div>
          <p class="small muted">{profileLine(profile)}</p>
        </div>
        <div class="row">
          {allowed.request && (
            <button type="button" class="btn btn-outline" onClick={() => act({ kind: "requestControl" })}>
              Request controls
            </button>
          )}
          {allowed.take && (
            <button type="button" class="btn btn-danger" onClick={() => act({ kind: "forceTake" })}>
              Take controls
            </button>
          )}
          <button type="button" class="btn btn-outline" disabled={leaving} onClick={leave}>
            {over ? "Close" : host ? "End session" : "Leave"}
          </button>
        </div>
      </div>

      {error && (
        <div class="alert alert-bad pre-line" role="alert">
          {error}
        </div>
      )}
      {banner && (
        <div class={`alert alert-${banner.tone}`} role={banner.tone === "bad" ? "alert" : "status"}>
          {banner.text}
        </div>
      )}
      {!runtime.ended && runtime.error && (
        <div class="alert alert-bad" role="alert">
          Last request failed: {runtime.error}
        </div>
      )}

      <div class="card">
        <div class="card-head spread">
          <h2>Crew</h2>
          <span class="muted">{session.members.length}</span>
        </div>
        <div class="table-wrap">
          <table class="table crew-members">
            <tbody>
              {session.members.map((member) => (
                <tr key={member.peerId} data-peer={member.peerId}>
                  <td>
                    {member.name}
                    {member.peerId === session.me.peerId && <span class="muted"> (you)</span>}
                  </td>
                  <td>
                    <div class="row">
                      <span class="tag">{seatLabel(member.seat)}</span>
                      {member.online ? <span class="tag tag-ok">Online</span> : <span class="tag">Away</span>}
                      {member.peerId === engine.session.authority && <span class="tag tag-accent">Controls</span>}
                    </div>
                  </td>
                  <td class="num">
                    <div class="row crew-row-actions">
                      {allowed.offerTo.includes(member.peerId) && (
                        <button
                          type="button"
                          class="btn btn-sm btn-outline"
                          onClick={() => act({ kind: "offerControl", to: member.peerId })}
                        >
                          Offer controls
                        </button>
                      )}
                      {allowed.seats && member.seat === "COPILOT" && member.peerId !== engine.session.authority && (
                        <button
                          type="button"
                          class="btn btn-sm btn-quiet"
                          onClick={() => act({ kind: "setSeat", who: member.peerId, seat: "OBSERVER" })}
                        >
                          Make observer
                        </button>
                      )}
                      {allowed.seats && member.seat === "OBSERVER" && (
                        <button
                          type="button"
                          class="btn btn-sm btn-quiet"
                          onClick={() => act({ kind: "setSeat", who: member.peerId, seat: "COPILOT" })}
                        >
                          Make copilot
                        </button>
                      )}
                    </div>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>

      <div class="grid">
        <div class="card crew-link">
          <div class="card-head">
            <h2>Link</h2>
          </div>
          <div class="card-body">
            <dl class="dl">
              <dt>Connection</dt>
              <dd>{link ? (linkKindText[link.kind] ?? "Checking…") : "Connecting…"}</dd>
              <dt>Round trip</dt>
              <dd>{link && link.rttMs !== null ? `${link.rttMs} ms` : "—"}</dd>
              <dt>Packets</dt>
              <dd>
                {formatNumber(engine.link.rx_packets)} in, {formatNumber(engine.link.tx_packets)} out
              </dd>
            </dl>
          </div>
        </div>

        <div class="card crew-sync">
          <div class="card-head spread">
            <h2>Sync</h2>
            <div class="row">
              {engine.snapped && <span class="tag tag-warn">Snapped</span>}
              <span class={tagClass(badge.tone)}>{badge.text}</span>
            </div>
          </div>
          <div class="card-body stack">
            {!shared ? (
              <p class="muted">{notSharedText}</p>
            ) : items.length === 0 ? (
              <p class="muted">Every variable in the profile is following.</p>
            ) : (
              <div class="stack">
                {items.map((item) => (
                  <div class="sync-row" key={item.name}>
                    <span class="sync-row-name code small" title={item.name}>
                      {item.name}
                    </span>
                    <span class={attentionTag[item.state].cls}>{attentionTag[item.state].text}</span>
                  </div>
                ))}
              </div>
            )}
            {weather && <p class="muted">{weather}</p>}
            {drift && <p class="muted">{drift}</p>}
          </div>
          {desynced && !engine.i_am_authority && !status.reconnecting && (
            <div class="card-foot">
              <button type="button" class="btn btn-sm btn-outline" onClick={() => act({ kind: "resync" })}>
                Resync
              </button>
            </div>
          )}
        </div>
      </div>

      <ConfirmDialog
        id="crew-offer"
        open={offerOpen}
        title="Take the controls?"
        confirmLabel="Take controls"
        cancelLabel="Not now"
        onConfirm={() => act({ kind: "acceptControl" })}
        onClose={declineIfPilot}
        showAgainOn={status}
      >
        <p>
          {memberName(status, engine.session.authority)} is handing you the aircraft. Your sim flies it from the moment
          you accept.
        </p>
      </ConfirmDialog>
      <ConfirmDialog
        id="crew-request"
        open={requestOpen}
        title={`${memberName(status, shownRequester.current ?? 0)} asks for the controls`}
        confirmLabel="Hand over"
        cancelLabel="Keep them"
        onConfirm={() => {
          if (requester !== null) act({ kind: "offerControl", to: requester });
        }}
        onClose={declineIfPilot}
        showAgainOn={status}
      >
        <p>They take over as soon as they accept your offer.</p>
      </ConfirmDialog>
    </section>
  );
}
