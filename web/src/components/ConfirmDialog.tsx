// A modal question with a cancel and a confirm button. Every closing (the
// cancel button, Escape, `open` turning false) calls onClose; callers that
// must tell the pilot's own cancel from a closing by the program read the
// `byPilot` flag. A question that follows a status passes that status as
// `showAgainOn`: once the pilot has closed it, a later status that still asks
// it shows it again, even when `open` never turned false in between.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";

export interface ConfirmDialogProps {
  id?: string;
  open: boolean;
  title: string;
  children?: ComponentChildren;
  confirmLabel: string;
  cancelLabel: string;
  danger?: boolean;
  busy?: boolean;
  onConfirm: () => void;
  onClose: (byPilot: boolean) => void;
  showAgainOn?: unknown;
}

export function ConfirmDialog(props: ConfirmDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);
  const closeRef = useRef(props.onClose);
  closeRef.current = props.onClose;
  const pilotClosing = useRef(false);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (props.open && !dialog.open) {
      dialog.showModal();
      cancelRef.current?.focus();
    } else if (!props.open && dialog.open) {
      dialog.close();
    }
  }, [props.open, props.showAgainOn]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const onCancel = () => {
      pilotClosing.current = true;
    };
    const onClosed = () => {
      const byPilot = pilotClosing.current;
      pilotClosing.current = false;
      closeRef.current(byPilot);
    };
    dialog.addEventListener("cancel", onCancel);
    dialog.addEventListener("close", onClosed);
    return () => {
      dialog.removeEventListener("cancel", onCancel);
      dialog.removeEventListener("close", onClosed);
    };
  }, []);

  const titleId = `${props.id ?? "confirm"}-title`;
  return (
    <dialog ref={ref} id={props.id} class="dialog card" aria-labelledby={titleId}>
      <div class="card-body stack">
        <h2 id={titleId} class="dialog-title">
          {props.title}
        </h2>
        {props.children}
        <div class="dialog-actions row">
          <button
            ref={cancelRef}
            type="button"
            class="btn btn-quiet"
            onClick={() => {
              pilotClosing.current = true;
              if (ref.current?.open) ref.current.close();
              else closeRef.current(true);
            }}
          >
            {props.cancelLabel}
          </button>
          <button
            type="button"
            class={`btn ${props.danger ? "btn-danger" : "btn-primary"}`}
            disabled={props.busy}
            onClick={props.onConfirm}
          >
            {props.confirmLabel}
          </button>
        </div>
      </div>
    </dialog>
  );
}
