import type { RequiredUpdate, UpdateStatus } from "../types";

export function RequiredDuringFlightBanner({ required }: { required: RequiredUpdate }) {
  return (
    <div class="alert alert-warn update-bar" role="status">
      <span>{required.message} It installs after you file this flight.</span>
    </div>
  );
}

export function UpdateReadyBanner(props: { update: UpdateStatus; onInstall: () => void }) {
  return (
    <div class="alert update-bar" role="status">
      <span>Version {props.update.version} is ready to install.</span>
      <button type="button" class="btn btn-primary btn-sm" onClick={props.onInstall}>
        Restart and update
      </button>
    </div>
  );
}

// An installation that failed leaves nothing to install: the pilot sees why,
// instead of a button that does nothing.
export function InstallFailedBanner({ message }: { message: string }) {
  return (
    <div class="alert alert-bad update-bar" role="alert">
      <span>{message}</span>
    </div>
  );
}

export function RadioOfferBanner(props: { onDecline: () => void; onAccept: () => void }) {
  return (
    <div class="alert update-bar" role="status">
      <span>New: listen to Hyperion Radio while you fly. It sits in the top bar and only plays when you press play.</span>
      <span class="row">
        <button type="button" class="btn btn-quiet btn-sm" onClick={props.onDecline}>
          No thanks
        </button>
        <button type="button" class="btn btn-primary btn-sm" onClick={props.onAccept}>
          Turn on
        </button>
      </span>
    </div>
  );
}
