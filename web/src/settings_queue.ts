// Settings are saved one at a time, each save built on the settings the
// previous one left: two quick changes cannot overwrite each other, and a
// failed change does not travel along with a later one.
import type { Settings } from "./types";

export type SaveSettings = (settings: Settings) => Promise<Settings>;

export class SettingsQueue {
  private latest: Settings | null;
  private tail: Promise<unknown> = Promise.resolve();
  private pending = 0;

  constructor(
    private readonly save: SaveSettings,
    initial: Settings | null,
  ) {
    this.latest = initial;
  }

  // The settings the page holds, when they change from elsewhere (the
  // start-up snapshot). Ignored while saves are on their way: their answers
  // are newer.
  reset(settings: Settings | null): void {
    if (this.pending === 0) this.latest = settings;
  }

  // Saves the current settings with `change` applied; answers the saved
  // settings or fails with the back end's sentence.
  change(change: Partial<Settings>): Promise<Settings> {
    this.pending += 1;
    const run = this.tail.then(async () => {
      if (!this.latest) throw new Error("Something went wrong. Try again.");
      const saved = await this.save({ ...this.latest, ...change });
      this.latest = saved;
      return saved;
    });
    const done = () => {
      this.pending -= 1;
    };
    run.then(done, done);
    this.tail = run.catch(() => undefined);
    return run;
  }
}
