// The start of the single-page application.
import { createApp } from "vue";
import App from "./app/App.vue";
import { installErrorCapture, reportError } from "./client/call";
import { failureText } from "./client/failure";
import { hostPlatform } from "./client/platform";
import { hardenPage } from "./app/harden";
import { installPermissionRecheck, logRouterDiagnostics, router } from "./router";
import { isMainWindow } from "./shell/host";
import "./styles/tokens.css";
import "./styles/app.css";

installErrorCapture();
logRouterDiagnostics();

const app = createApp(App);
app.config.errorHandler = (error, _instance, info) => {
  void reportError("vue", `${info}: ${failureText(error)}`);
};
app.use(router);
app.mount("#app");
void installPermissionRecheck();

hostPlatform()
  .then((platform) => hardenPage(platform, isMainWindow()))
  .catch((failure) => reportError("native-shell", failure));
