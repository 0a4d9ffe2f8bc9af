// A modal question with a cancel and a confirm button. Every closing (the
// cancel button, Escape, `open` turning false) calls onClose; callers that
// must tell the pilot's own cancel from a closing by the program read the
// `byPilot` flag. A question that follows a status passes that status as
// `showAgainOn`: once the pilot has closed it, a later status that still asks
// it shows it again, even when `open` never turned false in between.
//
// onClose is called in the same moment the dialog closes, not from the
// dialog's "close" event, which the browser fires later: a question asked
// again in between (the tray's Quit just after Escape) would otherwise meet
// a caller that still thinks the dialog open, and the late event would then
// close the question just asked.
import type { ComponentChildren } from "preact";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";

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
  // Closes already told to the caller whose "close" events are still to come.
  const reportedCloses = useRef(0);

  const closeNow = (byPilot: boolean) => {
    const dialog = ref.current;
    if (!dialog?.open) return false;
    reportedCloses.current += 1;
    dialog.close();
    closeRef.current(byPilot);
    return true;
  };
  const closeNowRef = useRef(closeNow);
  closeNowRef.current = closeNow;

  // A layout effect: the dialog follows `open` as the render that changed it
  // is committed, before any later event can see the two disagree.
  useLayoutEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (props.open && !dialog.open) {
      dialog.showModal();
      cancelRef.current?.focus();
    } else if (!props.open && dialog.open) {
      closeNowRef.current(false);
    }
  }, [props.open, props.showAgainOn]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    // Escape: closed here at once, so the browser's own closing that follows
    // finds the dialog closed already.
    const onCancel = () => {
      closeNowRef.current(true);
    };
    const onClosed = () => {
      if (reportedCloses.current > 0) {
        reportedCloses.current -= 1;
        return;
      }
      // A closing none of the above made, told as the program's.
      closeRef.current(false);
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
              if (!closeNow(true)) closeRef.current(true);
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
