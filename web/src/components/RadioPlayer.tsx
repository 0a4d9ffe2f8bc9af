// The top bar's radio: play and stop, one line of text (the connection or
// what is playing) and, while active, a volume slider.
import { useEffect, useRef, useState } from "preact/hooks";
import {
  Radio,
  nowPlayingPollMs,
  nowPlayingText,
  radioNowPlayingPath,
  radioStreamPath,
  type RadioState,
} from "../radio";
import { radioVolumeEvent, readRadioVolume, setRadioVolume } from "../radio_storage";

declare const __RADIO_ORIGIN__: string;
declare const __RADIO_STREAM_CORS__: boolean;

const shown: Record<RadioState, { text: string; dataState: string }> = {
  off: { text: "Hyperion Radio", dataState: "off" },
  loading: { text: "Connecting", dataState: "loading" },
  on: { text: "Hyperion Radio", dataState: "on" },
  retry: { text: "Reconnecting", dataState: "loading" },
  error: { text: "Radio unavailable", dataState: "error" },
};

export function RadioPlayer() {
  const [state, setState] = useState<RadioState>("off");
  const [nowPlaying, setNowPlaying] = useState<string | null>(null);
  const [volume, setVolume] = useState(readRadioVolume);
  const radio = useRef<Radio | null>(null);

  useEffect(() => {
    const player = new Radio(`${__RADIO_ORIGIN__}${radioStreamPath}`, __RADIO_STREAM_CORS__, setState);
    radio.current = player;
    const onVolume = (event: Event) => {
      const value = Number((event as CustomEvent<number>).detail);
      if (!Number.isFinite(value)) return;
      player.setVolume(value);
      setVolume(value);
    };
    window.addEventListener(radioVolumeEvent, onVolume);
    return () => {
      window.removeEventListener(radioVolumeEvent, onVolume);
      player.dispose();
      radio.current = null;
    };
  }, []);

  // The now-playing document, while the stream plays; a late answer or a
  // failed fetch leaves the last text.
  useEffect(() => {
    if (state !== "on") return;
    let playing = true;
    const fetchNowPlaying = () => {
      fetch(`${__RADIO_ORIGIN__}${radioNowPlayingPath}`, { cache: "no-store", credentials: "omit" })
        .then((response) => (response.ok ? response.json() : null))
        .then((doc: unknown) => {
          if (playing && doc !== null) setNowPlaying(nowPlayingText(doc));
        })
        .catch(() => undefined);
    };
    fetchNowPlaying();
    const timer = setInterval(fetchNowPlaying, nowPlayingPollMs);
    return () => {
      playing = false;
      clearInterval(timer);
    };
  }, [state]);

  const active = state === "loading" || state === "on" || state === "retry";
  const text = state === "on" ? (nowPlaying ?? shown.on.text) : shown[state].text;

  const press = () => {
    const player = radio.current;
    if (!player) return;
    if (active) {
      player.stop();
      setNowPlaying(null);
    } else {
      player.start();
    }
  };

  return (
    <div class="radio" data-state={shown[state].dataState}>
      <button
        type="button"
        class="radio-btn"
        aria-label={active ? "Stop Hyperion Radio" : "Play Hyperion Radio"}
        aria-pressed={active}
        onClick={press}
      >
        <svg width="16" height="16" viewBox="0 0 16 16" aria-hidden="true">
          {active ? (
            <rect x="4" y="4" width="8" height="8" rx="1" fill="currentColor" />
          ) : (
            <path d="M5 3.5v9l7.5-4.5z" fill="currentColor" />
          )}
        </svg>
      </button>
      <span class="radio-text" title={text} aria-live="polite">
        {text}
      </span>
      {active && (
        <input
          class="radio-vol volume"
          type="range"
          min={0.05}
          max={1}
          step={0.05}
          value={volume}
          aria-label="Radio volume"
          onInput={(e) => setRadioVolume(Number(e.currentTarget.value))}
        />
      )}
    </div>
  );
}
