// The internet radio's player: one audio element that reconnects by itself
// with growing delays, gives up after six retries, and counts a stream that
// stops moving as failed.
import { readRadioVolume } from "./radio_storage";

export type RadioState = "off" | "loading" | "on" | "retry" | "error";

export const radioStreamPath = "/listen/hyperion_radio/radio.mp3";
export const radioNowPlayingPath = "/api/nowplaying/hyperion_radio";
export const radioStallLimitMs = 8_000;
export const radioStallCheckMs = 2_000;
export const nowPlayingPollMs = 20_000;
export const radioRetryLimit = 6;
export const radioRetryCapMs = 15_000;

export function radioRetryDelay(attempt: number): number {
  return Math.min(1000 * 2 ** Math.max(0, attempt - 1), radioRetryCapMs);
}

export function radioStalled(lastProgress: number | null, now: number): boolean {
  return lastProgress !== null && now - lastProgress >= radioStallLimitMs;
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function member(value: unknown, key: string): unknown {
  return value !== null && typeof value === "object" ? (value as Record<string, unknown>)[key] : undefined;
}

// A live show first, then artist and title, then the song's own text.
export function nowPlayingText(doc: unknown): string | null {
  const live = member(doc, "live");
  if (member(live, "is_live") === true && text(member(live, "streamer_name")) !== "") {
    return `Live: ${text(member(live, "streamer_name"))}`;
  }
  const song = member(member(doc, "now_playing"), "song");
  const artist = text(member(song, "artist"));
  const title = text(member(song, "title"));
  if (artist !== "" && title !== "") return `${artist} – ${title}`;
  const own = text(member(song, "text"));
  return own !== "" ? own : null;
}

interface GainStage {
  context: AudioContext;
  gain: GainNode;
}

export class Radio {
  private readonly audio: HTMLAudioElement;
  private gain: GainStage | null = null;
  private wanted = false;
  private attempts = 0;
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private lastProgress: number | null = null;
  private playingSince = 0;
  private hasSource = false;
  private readonly stallTimer: ReturnType<typeof setInterval>;
  private current: RadioState = "off";

  // `corsStream`: the station is known to send CORS headers on its stream,
  // so the element may load it in anonymous cross-origin mode and feed a
  // gain stage. Without them that mode makes the stream fail to load at
  // all, so the element's own volume is used instead.
  constructor(
    private readonly streamUrl: string,
    private readonly corsStream: boolean,
    private readonly onState: (state: RadioState) => void,
  ) {
    this.audio = new Audio();
    this.audio.preload = "none";
    if (corsStream) this.audio.crossOrigin = "anonymous";
    this.audio.volume = 1;
    this.audio.addEventListener("playing", () => {
      this.lastProgress = this.playingSince = Date.now();
      this.set("on");
    });
    // Resetting the element rewinds it, which fires one more "timeupdate"
    // after the failure was counted: that is no sign of a moving stream.
    this.audio.addEventListener("timeupdate", () => {
      if (!this.hasSource) return;
      const now = Date.now();
      this.lastProgress = now;
      if (this.attempts > 0 && now - this.playingSince >= nowPlayingPollMs) this.attempts = 0;
    });
    this.audio.addEventListener("error", () => {
      if (this.hasSource) this.failure();
    });
    this.audio.addEventListener("ended", () => this.failure());
    this.stallTimer = setInterval(() => {
      if (this.wanted && this.retryTimer === null && radioStalled(this.lastProgress, Date.now())) this.failure();
    }, radioStallCheckMs);
  }

  get state(): RadioState {
    return this.current;
  }

  get usesGainStage(): boolean {
    return this.gain !== null;
  }

  start(): void {
    if (this.current !== "off" && this.current !== "error") return;
    if (!this.gain) {
      this.gain = this.corsStream ? this.setupGain() : null;
      this.setVolume(readRadioVolume());
    }
    this.gain?.context.resume().catch(() => undefined);
    this.wanted = true;
    this.attempts = 0;
    this.set("loading");
    this.connect();
  }

  stop(): void {
    this.wanted = false;
    this.attempts = 0;
    this.cancelRetry();
    this.resetElement();
    this.set("off");
  }

  setVolume(volume: number): void {
    if (this.gain) this.gain.gain.gain.value = volume;
    else this.audio.volume = volume;
  }

  dispose(): void {
    clearInterval(this.stallTimer);
    this.cancelRetry();
    this.wanted = false;
    this.resetElement();
    this.gain?.context.close().catch(() => undefined);
  }

  private setupGain(): GainStage | null {
    try {
      const context = new AudioContext();
      const gain = context.createGain();
      context.createMediaElementSource(this.audio).connect(gain);
      gain.connect(context.destination);
      return { context, gain };
    } catch {
      return null;
    }
  }

  private connect(): void {
    this.lastProgress = Date.now();
    this.hasSource = true;
    this.audio.src = this.streamUrl;
    this.audio.load();
    this.audio.play().catch(() => this.failure());
  }

  private failure(): void {
    if (!this.wanted || this.retryTimer !== null) return;
    this.attempts += 1;
    this.resetElement();
    if (this.attempts > radioRetryLimit) {
      this.wanted = false;
      this.set("error");
      return;
    }
    this.set("retry");
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      if (this.wanted) this.connect();
    }, radioRetryDelay(this.attempts));
  }

  private cancelRetry(): void {
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
  }

  // Dropping the source ends the connection; the errors that causes are not
  // failures.
  private resetElement(): void {
    this.hasSource = false;
    this.audio.pause();
    this.audio.removeAttribute("src");
    this.audio.load();
  }

  private set(state: RadioState): void {
    if (state === this.current) return;
    this.current = state;
    this.onState(state);
  }
}
