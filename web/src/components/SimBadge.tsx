import type { SimStatus } from "../types";

export const simNames: Record<string, string> = { MSFS: "MSFS", XPLANE: "X-Plane" };

export function simBadgeText(sim: SimStatus): { tone: "ok" | "warn" | "muted"; text: string } {
  if (sim.active) {
    let text = `${simNames[sim.active] ?? sim.active} connected`;
    const aircraft = sim.info?.aircraftIcao || sim.info?.title;
    if (aircraft) text += `, ${aircraft}`;
    return { tone: "ok", text };
  }
  const states = sim.statuses.map((s) => s.state);
  if (states.some((s) => s === "blocked" || s === "unavailable") && !states.includes("waiting")) {
    return { tone: "warn", text: "Simulator needs attention" };
  }
  return { tone: "muted", text: "No simulator" };
}

export function SimBadge({ sim }: { sim: SimStatus }) {
  const { tone, text } = simBadgeText(sim);
  return (
    <div class={`sim-badge sim-badge-${tone}`} role="status" title={text}>
      <span class="dot" aria-hidden="true" />
      <span class="sim-badge-text">{text}</span>
    </div>
  );
}
