import { ConfirmDialog } from "../components/ConfirmDialog";

// `asked` counts the program's requests: each one shows the question, even
// one that comes while the page still holds it open.
export function QuitDialog(props: { open: boolean; asked: number; onQuit: () => void; onClose: () => void }) {
  return (
    <ConfirmDialog
      id="quit-confirm-dialog"
      open={props.open}
      showAgainOn={props.asked}
      title="Quit while a flight is active?"
      confirmLabel="Quit"
      cancelLabel="Keep tracking"
      danger
      onConfirm={props.onQuit}
      onClose={props.onClose}
    >
      <p>Tracking stops until you open Tarnel DIDAD again. Your flight stays open and picks up where it left off.</p>
    </ConfirmDialog>
  );
}
