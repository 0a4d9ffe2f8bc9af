// The page's root: the start-up snapshot, the page-wide state kept current
// by the back end's events, navigation, the top bar, the banners and the
// dialogs that belong to the whole page.
import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import { api, subscribe } from "../bridge";
import { crewSessionActive } from "../crew";
import { errorText } from "../loader";
import { markRadioTipSeen, radioTipSeen } from "../radio_storage";
import type { FiledRecord, FlightDetails } from "../flight_report";
import { CrewScreen } from "../screens/CrewScreen";
import { FiledScreen } from "../screens/FiledScreen";
import { FinderScreen } from "../screens/FinderScreen";
import { HomeScreen } from "../screens/HomeScreen";
import { LiveMapScreen } from "../screens/LiveMapScreen";
import { LiveScreen } from "../screens/LiveScreen";
import { SetupScreen } from "../screens/SetupScreen";
import { SummaryScreen } from "../screens/SummaryScreen";
import { SettingsScreen } from "../screens/SettingsScreen";
import { SignInScreen } from "../screens/SignInScreen";
import { SettingsQueue } from "../settings_queue";
import {
  emptySimStatus,
  type Bootstrap,
  type CrewBanner,
  type CrewStatus,
  type FlightView,
  type RequiredUpdate,
  type Settings,
  type SetupPlan,
  type SimStatus,
  type UpdateStatus,
  type ViewKey,
} from "../types";
import { InstallFailedBanner, RadioOfferBanner, RequiredDuringFlightBanner, UpdateReadyBanner } from "./Banners";
import { useFiling } from "./filing";
import { QuitDialog } from "./QuitDialog";
import { TopBar } from "./TopBar";
import { UpdateRequiredDialog } from "./UpdateRequiredDialog";

const ignore = () => undefined;

export function AppRoot() {
  const [boot, setBoot] = useState<Bootstrap | null>(null);
  const [bootError, setBootError] = useState<string | null>(null);
  const [signedIn, setSignedIn] = useState(false);
  const [authError, setAuthError] = useState<string | null>(null);
  const [sim, setSim] = useState<SimStatus>(emptySimStatus);
  const [flight, setFlight] = useState<FlightView | null>(null);
  const [crew, setCrew] = useState<CrewBanner | null>(null);
  const [crewSession, setCrewSession] = useState<CrewStatus | null>(null);
  const [update, setUpdateState] = useState<UpdateStatus>({ state: "idle" });
  const [installFailure, setInstallFailure] = useState<string | null>(null);
  const [required, setRequired] = useState<RequiredUpdate | null>(null);
  const [settings, setSettings] = useState<Settings | null>(null);
  const [view, setView] = useState<ViewKey>("home");
  const [setupPlan, setSetupPlan] = useState<SetupPlan | null>(null);
  const [filedResult, setFiledResult] = useState<FiledRecord | null>(null);
  const [quitDialogOpen, setQuitDialogOpen] = useState(false);
  const [quitAsked, setQuitAsked] = useState(0);
  const [radioOfferOpen, setRadioOfferOpen] = useState(() => !radioTipSeen());

  // A new update status replaces an earlier installation failure.
  const setUpdate = useCallback((status: UpdateStatus) => {
    setUpdateState(status);
    setInstallFailure(null);
  }, []);

  const queue = useMemo(() => new SettingsQueue(api.saveSettings, null), []);
  useEffect(() => queue.reset(settings), [queue, settings]);
  const saveSettings = useCallback(
    async (change: Partial<Settings>) => {
      const saved = await queue.change(change);
      setSettings(saved);
      return saved;
    },
    [queue],
  );

  const applyUpdate = useCallback(() => {
    api.applyUpdate().catch((error: unknown) => {
      // The back end keeps nothing to install after a failed installation.
      const message = errorText(error);
      setUpdateState((current) =>
        current.state === "ready" ? { state: "failed", message } : current,
      );
      setInstallFailure(message);
    });
  }, []);

  useEffect(() => {
    const stops = [
      subscribe("sim", (p) => setSim((p as SimStatus) ?? emptySimStatus)),
      subscribe("flight", (p) => setFlight((p as FlightView) ?? null)),
      subscribe("crew", (p) => setCrew((p as CrewBanner) ?? null)),
      subscribe("crew-session", (p) => setCrewSession((p as CrewStatus) ?? null)),
      subscribe("update-status", (p) => setUpdate(p as UpdateStatus)),
      subscribe("update-required", (p) => setRequired((p as RequiredUpdate) ?? null)),
      subscribe("auth-changed", (p) => {
        const change = p as { signedIn: boolean; error: string | null };
        setSignedIn(Boolean(change?.signedIn));
        setAuthError(change?.error ?? null);
      }),
      subscribe("confirm-quit", () => {
        setQuitDialogOpen(true);
        setQuitAsked((n) => n + 1);
      }),
    ];
    api.bootstrap().then(
      (b) => {
        setBoot(b);
        setSignedIn(b.signedIn);
        setSim(b.sim ?? emptySimStatus);
        setFlight(b.flight ?? null);
        setCrew(b.crew ?? null);
        setCrewSession(b.crewSession ?? null);
        setUpdate(b.update ?? { state: "idle" });
        setRequired(b.required ?? null);
        setSettings(b.settings);
        if (b.flight) setView(b.flight.canFile ? "summary" : "live");
      },
      (error: unknown) => setBootError(errorText(error)),
    );
    return () => stops.forEach((stop) => stop());
  }, [setUpdate]);

  const filing = useFiling(flight, (record) => {
    setFiledResult(record);
    setView("filed");
  });

  // A flight that ends takes the page home from its flight screens, unless
  // this page is filing it: then the filing's answer decides.
  const viewRef = useRef(view);
  viewRef.current = view;
  useEffect(() => {
    if (!flight && !filing.held && (viewRef.current === "live" || viewRef.current === "summary")) setView("home");
  }, [flight, filing.held]);

  const quit = useCallback(() => {
    api.quit().catch(ignore);
  }, []);

  // The quit question belongs to every state of the page: a flight can be
  // active while the page shows its error or the sign-in screen.
  const quitDialog = (
    <QuitDialog
      open={quitDialogOpen}
      asked={quitAsked}
      onQuit={quit}
      onClose={() => setQuitDialogOpen(false)}
    />
  );

  // No modal while a flight is in progress, signed in or not: its install
  // would be refused and quitting would end the tracking.
  const requiredDialog =
    required && !flight ? (
      <UpdateRequiredDialog
        required={required}
        update={update}
        onQuit={quit}
        onInstall={applyUpdate}
        onTryAgain={() => api.checkUpdates().then(setUpdate, ignore)}
      />
    ) : null;
  const requiredBanner = required && flight ? <RequiredDuringFlightBanner required={required} /> : null;

  if (bootError !== null) {
    return (
      <>
        <div class="boot">
          <div class="alert alert-bad" role="alert">
            {bootError}
          </div>
        </div>
        {quitDialog}
      </>
    );
  }
  if (!boot || !settings) {
    return (
      <>
        <div class="boot" aria-busy="true" />
        {quitDialog}
      </>
    );
  }
  if (!signedIn) {
    return (
      <>
        <SignInScreen
          boot={boot}
          settings={settings}
          error={authError}
          notice={requiredBanner}
          onError={setAuthError}
          onSaveSettings={saveSettings}
        />
        {requiredDialog}
        {quitDialog}
      </>
    );
  }

  const readyBanner = update.state === "ready" && !flight && !required && view !== "settings";
  const failedBanner = installFailure !== null && !flight && !required && view !== "settings";
  const offerBanner = radioOfferOpen && !settings.radio && view === "home" && !readyBanner;
  const closeOffer = () => {
    markRadioTipSeen();
    setRadioOfferOpen(false);
  };
  const openFlight = () => setView(flight?.canFile ? "summary" : "live");

  let screen = null;
  switch (view) {
    case "home":
      screen = (
        <HomeScreen
          flight={flight}
          crew={crew}
          crewSessionActive={crewSessionActive(crewSession)}
          units={settings.units}
          onFly={(plan) => {
            setSetupPlan(plan);
            setView("setup");
          }}
          onOpenFlight={openFlight}
          onCrewJoined={(status) => {
            setCrewSession(status);
            setView("crew");
          }}
        />
      );
      break;
    case "settings":
      screen = (
        <SettingsScreen
          boot={boot}
          settings={settings}
          update={update}
          flightInProgress={flight !== null}
          onSaveSettings={saveSettings}
          onUpdate={setUpdate}
          onInstallFailed={(message) => {
            setUpdateState((current) => (current.state === "ready" ? { state: "failed", message } : current));
          }}
          onSignedOut={() => setSignedIn(false)}
          onOpenFinder={() => setView("finder")}
        />
      );
      break;
    case "crew":
      screen = (
        <CrewScreen
          status={crewSession}
          sim={sim}
          flight={flight}
          simWarning={boot.crewSimWarning ?? null}
          onStatus={setCrewSession}
        />
      );
      break;
    case "finder":
      screen = <FinderScreen onBack={() => setView("settings")} />;
      break;
    case "setup":
      screen = setupPlan && (
        <SetupScreen
          plan={setupPlan}
          sim={sim}
          onBack={() => setView("home")}
          onStarted={(started) => {
            setFlight(started);
            setView("live");
          }}
        />
      );
      break;
    case "live":
      screen = flight && (
        <LiveScreen flight={flight as FlightDetails} units={settings.units} onReview={() => setView("summary")} />
      );
      break;
    case "summary": {
      const shown = (flight as FlightDetails | null) ?? filing.held;
      screen = shown && (
        <SummaryScreen flight={shown} units={settings.units} onBack={() => setView("live")} onFile={filing.file} />
      );
      break;
    }
    case "filed":
      screen = filedResult && (
        <FiledScreen
          filed={filedResult}
          updateReady={update.state === "ready"}
          onDone={() => {
            const install = update.state === "ready";
            setFiledResult(null);
            setView("home");
            if (install) applyUpdate();
          }}
        />
      );
      break;
    case "map":
      screen = <LiveMapScreen mine={flight?.ctx.callsign ?? null} />;
      break;
    default:
      // A view without its screen shows nothing below the banners.
      screen = null;
  }

  return (
    <div class="app">
      <TopBar view={view} flight={flight} sim={sim} radio={settings.radio} onNavigate={setView} />
      <main>
        <div class="wrap">
          {requiredBanner}
          {readyBanner && <UpdateReadyBanner update={update} onInstall={applyUpdate} />}
          {failedBanner && <InstallFailedBanner message={installFailure} />}
          {offerBanner && (
            <RadioOfferBanner
              onDecline={closeOffer}
              onAccept={() => {
                closeOffer();
                saveSettings({ radio: true }).catch(ignore);
              }}
            />
          )}
          {screen}
        </div>
      </main>
      {requiredDialog}
      {quitDialog}
    </div>
  );
}
