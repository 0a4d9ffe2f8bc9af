import type { SimStatus } from "../types";

function fullName(sim: string): string {
  return sim === "MSFS" ? "Microsoft Flight Simulator" : "X-Plane 12";
}

export function SimList({ sim }: { sim: SimStatus }) {
  const rows =
    sim.statuses.length > 0
      ? sim.statuses.map((s) => ({ state: s.state, name: fullName(s.sim), message: s.message }))
      : [{ state: "waiting", name: "Looking for a simulator", message: "Start your simulator and load an aircraft." }];
  return (
    <ul class="sim-list">
      {rows.map((row, i) => (
        <li key={i} data-state={row.state}>
          <strong>{row.name}</strong> <span class="muted">{row.message}</span>
        </li>
      ))}
    </ul>
  );
}
