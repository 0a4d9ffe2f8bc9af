// Stands in for the internet radio station on 127.0.0.1: the audio stream (a
// WAV of silence of a chosen length, sent without CORS headers as many
// stations do, or with them when `cors`) and the now-playing document (with
// them).
import http from "node:http";

export function silentWav(seconds, rate = 8000) {
  const samples = Math.round(seconds * rate);
  const wav = Buffer.alloc(44 + samples, 0x80);
  wav.write("RIFF", 0);
  wav.writeUInt32LE(36 + samples, 4);
  wav.write("WAVEfmt ", 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(rate, 24);
  wav.writeUInt32LE(rate, 28);
  wav.writeUInt16LE(1, 32);
  wav.writeUInt16LE(8, 34);
  wav.write("data", 36);
  wav.writeUInt32LE(samples, 40);
  return wav;
}

export async function startStation({ seconds = 60, cors = false } = {}) {
  const station = {
    nowPlaying: {},
    streams: 0,
    audio: silentWav(seconds),
  };
  const server = http.createServer((req, res) => {
    if (req.url === "/listen/hyperion_radio/radio.mp3") {
      station.streams += 1;
      res.writeHead(200, {
        "content-type": "audio/wav",
        "content-length": station.audio.length,
        ...(cors ? { "access-control-allow-origin": "*" } : {}),
      });
      res.end(station.audio);
    } else if (req.url === "/api/nowplaying/hyperion_radio") {
      res.writeHead(200, { "content-type": "application/json", "access-control-allow-origin": "*" });
      res.end(JSON.stringify(station.nowPlaying));
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  station.origin = `http://127.0.0.1:${server.address().port}`;
  station.close = () => new Promise((resolve) => server.close(resolve));
  return station;
}
