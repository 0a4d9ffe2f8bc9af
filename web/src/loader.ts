// One command's loading state: shown data survives reloads and failures, and
// only the newest run's answer counts.
import { useCallback, useEffect, useRef, useState } from "preact/hooks";

export interface LoadState<T> {
  data: T | null;
  error: string | null;
  loading: boolean;
}

export function useLoader<T>(
  fetch: () => Promise<T>,
  deps: unknown[] = [],
): [LoadState<T>, () => void, (data: T) => void] {
  const [state, setState] = useState<LoadState<T>>({ data: null, error: null, loading: true });
  const run = useRef(0);
  const alive = useRef(true);
  const fetchRef = useRef(fetch);
  fetchRef.current = fetch;

  const reload = useCallback(() => {
    const id = ++run.current;
    setState((s) => ({ data: s.data, error: null, loading: true }));
    fetchRef.current().then(
      (data) => {
        if (alive.current && id === run.current) setState({ data, error: null, loading: false });
      },
      (error: unknown) => {
        if (alive.current && id === run.current) {
          const message = error instanceof Error ? error.message : String(error);
          setState((s) => ({ data: s.data, error: message, loading: false }));
        }
      },
    );
  }, []);

  const replace = useCallback((data: T) => {
    run.current += 1;
    setState({ data, error: null, loading: false });
  }, []);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(reload, deps);

  return [state, reload, replace];
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : "Something went wrong. Try again.";
}
