// Stands in for the front end until it is built: shows the program's name and
// version, and asks before quitting during a flight.
const status = document.getElementById("status");
const dialog = document.getElementById("confirm-quit");

tarnel
  .invoke("bootstrap")
  .then((boot) => {
    status.textContent = `Version ${boot.version}`;
  })
  .catch((error) => {
    status.textContent = error?.message || "Something went wrong. Try again.";
  });

tarnel.listen("confirm-quit", () => {
  if (!dialog.open) dialog.showModal();
});
dialog.addEventListener("close", () => {
  if (dialog.returnValue === "quit") tarnel.invoke("quit_app").catch(() => {});
});
