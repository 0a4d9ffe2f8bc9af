import type { CrewStatus } from "./types";

// A crew session is over once its runtime ended and no reconnection runs.
export function crewSessionOver(status: CrewStatus): boolean {
  const runtime = status.runtime as { ended?: boolean } | null | undefined;
  return Boolean(runtime?.ended) && !status.reconnecting;
}

export function crewSessionActive(status: CrewStatus | null): boolean {
  return status !== null && !crewSessionOver(status);
}
