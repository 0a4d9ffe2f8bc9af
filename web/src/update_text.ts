import type { UpdateStatus } from "./types";

export function updateStatusText(update: UpdateStatus): string {
  switch (update.state) {
    case "checking":
      return "Checking for updates";
    case "upToDate":
      return "You have the latest version.";
    case "downloading":
      return `Downloading version ${update.version ?? ""}`;
    case "ready":
      return `Version ${update.version ?? ""} is ready to install.`;
    case "failed":
      return update.message ?? "";
    default:
      return "Updates are checked at launch and every 6 hours.";
  }
}
