import { Logo } from "../components/Logo";
import { RadioPlayer } from "../components/RadioPlayer";
import { SimBadge } from "../components/SimBadge";
import type { FlightView, SimStatus, ViewKey } from "../types";

interface NavEntry {
  label: string;
  key: ViewKey;
  current: ViewKey[];
}

export function navEntries(flight: FlightView | null): NavEntry[] {
  const entries: NavEntry[] = [{ label: "Home", key: "home", current: ["home", "setup", "filed"] }];
  if (flight) {
    entries.push({ label: "Flight", key: flight.canFile ? "summary" : "live", current: ["live", "summary"] });
  }
  entries.push(
    { label: "Crew", key: "crew", current: ["crew"] },
    { label: "Map", key: "map", current: ["map"] },
    { label: "Settings", key: "settings", current: ["settings", "finder"] },
  );
  return entries;
}

export function TopBar(props: {
  view: ViewKey;
  flight: FlightView | null;
  sim: SimStatus;
  radio?: boolean;
  onNavigate: (view: ViewKey) => void;
}) {
  return (
    <header class="nav">
      <div class="nav-inner wrap">
        <div class="brand">
          <Logo size={26} />
          <span>Tarnel DIDAD</span>
        </div>
        <nav aria-label="Main">
          <ul class="nav-list">
            {navEntries(props.flight).map((entry) => (
              <li key={entry.label}>
                <button
                  type="button"
                  class="nav-item"
                  aria-current={entry.current.includes(props.view) ? "page" : undefined}
                  onClick={() => props.onNavigate(entry.key)}
                >
                  {entry.label}
                </button>
              </li>
            ))}
          </ul>
        </nav>
        <div class="nav-end">
          {props.radio && <RadioPlayer />}
          <SimBadge sim={props.sim} />
        </div>
      </div>
    </header>
  );
}
