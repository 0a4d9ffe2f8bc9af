// The two values the page keeps in its own local storage.

export const radioVolumeEvent = "radio-volume";

// A stored volume counts only when it is above 0 and at most 1; anything
// else (missing, 0, 1.5, text, unreadable storage) is the default 0.5.
export function readRadioVolume(): number {
  try {
    const stored = Number(localStorage.getItem("radio.volume") ?? Number.NaN);
    if (Number.isFinite(stored) && stored > 0 && stored <= 1) return stored;
  } catch {
    // unreadable storage: the default
  }
  return 0.5;
}

// Tells the top-bar player at once and keeps the value for the next start.
export function setRadioVolume(volume: number): void {
  const value = Math.min(1, Math.max(0.05, volume));
  window.dispatchEvent(new CustomEvent(radioVolumeEvent, { detail: value }));
  try {
    localStorage.setItem("radio.volume", String(value));
  } catch {
    // not kept; the player still has it
  }
}

// Storage that cannot be read counts as a seen tip.
export function radioTipSeen(): boolean {
  try {
    return localStorage.getItem("radio.tipSeen") === "1";
  } catch {
    return true;
  }
}

export function markRadioTipSeen(): void {
  try {
    localStorage.setItem("radio.tipSeen", "1");
  } catch {
    // ignored
  }
}
