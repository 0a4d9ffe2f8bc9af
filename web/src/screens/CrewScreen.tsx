// The view `crew`: the lobby while the page holds no crew status, the
// session screen while it holds one.
import type { CrewStatus, FlightView, SimStatus } from "../types";
import { CrewLobby } from "./CrewLobby";
import { CrewSessionScreen } from "./CrewSessionScreen";

export function CrewScreen(props: {
  status: CrewStatus | null;
  sim: SimStatus;
  flight: FlightView | null;
  simWarning: string | null;
  onStatus: (status: CrewStatus | null) => void;
}) {
  if (props.status) {
    return <CrewSessionScreen status={props.status} flight={props.flight} onStatus={props.onStatus} />;
  }
  return (
    <CrewLobby sim={props.sim} flight={props.flight} simWarning={props.simWarning} onStatus={props.onStatus} />
  );
}
