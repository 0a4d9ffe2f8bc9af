// The report filing, owned by the page's root: the back end ends the flight
// (and says so with a "flight" event) before it answers the filing, so the
// answer must not depend on the summary screen still being shown.
import { useCallback, useRef, useState } from "preact/hooks";
import { api } from "../bridge";
import type { FiledRecord, FlightDetails } from "../flight_report";
import type { FlightView } from "../types";

export function useFiling(flight: FlightView | null, onFiled: (record: FiledRecord) => void) {
  // The flight as it was when its filing began, shown until the answer.
  const [held, setHeld] = useState<FlightDetails | null>(null);
  const flightRef = useRef(flight);
  flightRef.current = flight;
  const filedRef = useRef(onFiled);
  filedRef.current = onFiled;

  const file = useCallback(async (notes: string | null, delayCode: string | null) => {
    setHeld(flightRef.current as FlightDetails | null);
    try {
      const record = (await api.fileFlight(notes, delayCode)) as FiledRecord;
      filedRef.current(record);
    } finally {
      setHeld(null);
    }
  }, []);

  return { file, held };
}
