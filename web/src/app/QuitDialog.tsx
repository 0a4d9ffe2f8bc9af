import { ConfirmDialog } from "../components/ConfirmDialog";

export function QuitDialog(props: { open: boolean; onQuit: () => void; onClose: () => void }) {
  return (
    <ConfirmDialog
      id="quit-confirm-dialog"
      open={props.open}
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
