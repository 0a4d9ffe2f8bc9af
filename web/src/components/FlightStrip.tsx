// The dark flight strip of the setup, live and summary screens: who flies,
// the route and the four block times.
import { formatLevel, formatTimeZ } from "../formats";
import { RouteArrow } from "./RouteArrow";

export interface BlockTimes {
  out?: string | null;
  off?: string | null;
  on?: string | null;
  in?: string | null;
}

export interface FlightStripProps {
  label?: string;
  callsign: string;
  sub: string;
  aircraft?: string | null;
  dep: string;
  arr: string;
  alt?: string | null;
  level?: number | null;
  phase?: string | null;
  times?: BlockTimes | null;
  planned?: { out?: string | null; in?: string | null } | null;
}

const slots = [
  ["out", "OUT"],
  ["off", "OFF"],
  ["on", "ON"],
  ["in", "IN"],
] as const;

export function FlightStrip(props: FlightStripProps) {
  const times = props.times ?? {};
  const planned = props.planned ?? {};
  const current = props.phase ? slots.findIndex(([key]) => !times[key]) : -1;
  return (
    <section class="strip" aria-label="Flight">
      <div>
        <div class="strip-k">{props.label ?? "Callsign"}</div>
        <div class="strip-callsign">{props.callsign}</div>
        <div class="strip-sub">{props.sub}</div>
        {props.aircraft && <div class="strip-sub">{props.aircraft}</div>}
      </div>
      <div>
        <div class="strip-k">Route</div>
        <div class="strip-route">
          <span>{props.dep}</span>
          <RouteArrow />
          <span class="visually-hidden">to</span>
          <span>{props.arr}</span>
        </div>
        <div class="strip-sub strip-alt">
          {props.level ? `${formatLevel(props.level)}  ` : ""}
          {props.alt ? `ALTN ${props.alt}` : "No alternate"}
        </div>
        {props.phase && (
          <div class="strip-phase">
            <span class="phase-pill" role="status" aria-live="polite">
              {props.phase}
            </span>
          </div>
        )}
      </div>
      <div>
        <div class="strip-k">Block times (UTC)</div>
        <div class="strip-blocks">
          {slots.map(([key, name], i) => {
            const actual = times[key];
            const shown = actual ?? (key === "out" ? planned.out : key === "in" ? planned.in : null);
            const classes = ["strip-block", actual ? "done" : "", i === current ? "current" : ""].filter(Boolean);
            return (
              <div class={classes.join(" ")} key={key} data-slot={name}>
                <div class="strip-k">{name}</div>
                <div class="strip-block-time">{formatTimeZ(shown)}</div>
              </div>
            );
          })}
        </div>
      </div>
    </section>
  );
}
