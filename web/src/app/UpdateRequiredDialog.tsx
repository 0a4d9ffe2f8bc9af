// The modal that stands between the pilot and an outdated program: install
// or quit. Escape quits; nothing else dismisses it.
import { useEffect, useRef } from "preact/hooks";
import type { RequiredUpdate, UpdateStatus } from "../types";

export function requiredUpdateLine(update: UpdateStatus): string {
  switch (update.state) {
    case "ready":
      return `Version ${update.version ?? ""} is downloaded and ready.`;
    case "downloading":
      return `Downloading version ${update.version ?? ""}.`;
    case "failed":
      return "The update couldn't be downloaded. Check your connection and try again.";
    default:
      return "Getting the update.";
  }
}

export function UpdateRequiredDialog(props: {
  required: RequiredUpdate;
  update: UpdateStatus;
  onQuit: () => void;
  onTryAgain: () => void;
  onInstall: () => void;
}) {
  const ref = useRef<HTMLDialogElement>(null);
  const installRef = useRef<HTMLButtonElement>(null);
  const quitRef = useRef(props.onQuit);
  quitRef.current = props.onQuit;

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (!dialog.open) dialog.showModal();
    installRef.current?.focus();
    const onCancel = (event: Event) => {
      event.preventDefault();
      quitRef.current();
    };
    dialog.addEventListener("cancel", onCancel);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      if (dialog.open) dialog.close();
    };
  }, []);

  const failed = props.update.state === "failed";
  return (
    <dialog ref={ref} id="required-update-dialog" class="dialog card" aria-labelledby="required-update-title">
      <div class="card-body stack">
        <h2 id="required-update-title" class="dialog-title">
          Update required
        </h2>
        <p>{props.required.message}</p>
        <p class="muted" role="status">
          {requiredUpdateLine(props.update)}
        </p>
        <div class="dialog-actions row">
          <button type="button" class="btn btn-quiet" onClick={props.onQuit}>
            Quit
          </button>
          {failed ? (
            <button type="button" class="btn btn-primary" onClick={props.onTryAgain}>
              Try again
            </button>
          ) : (
            <button
              ref={installRef}
              type="button"
              class="btn btn-primary"
              disabled={props.update.state !== "ready"}
              onClick={props.onInstall}
            >
              Install and restart
            </button>
          )}
        </div>
      </div>
    </dialog>
  );
}
