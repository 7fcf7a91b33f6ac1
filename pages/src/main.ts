import { createApp } from "vue";
import App from "./app/App.vue";
import { call, installErrorCapture } from "./client/call";

installErrorCapture();
createApp(App).mount("#app");
void call("host");
void call("app_version");
