// The pages' lint: ESLint's and typescript-eslint's recommended rules and Vue's essential ones
// over the application, the standalone pages, the tests and the scripts. `npm run lint` checks;
// `npm run lint -- --fix` applies what the rules can fix on their own. Vue's layout rules are
// left out: the templates keep their own compact layout.
import js from "@eslint/js";
import { defineConfig, globalIgnores } from "eslint/config";
import vue from "eslint-plugin-vue";
import globals from "globals";
import tseslint from "typescript-eslint";

export default defineConfig([
  globalIgnores(["dist/", "node_modules/", "e2e/.artifacts/"]),
  js.configs.recommended,
  tseslint.configs.recommended,
  vue.configs["flat/essential"],
  {
    files: ["**/*.vue"],
    languageOptions: { parserOptions: { parser: tseslint.parser } },
  },
  {
    languageOptions: { globals: { ...globals.browser } },
    rules: {
      // A name that starts with "_" is unused on purpose (a seam's default, a dropped field).
      "@typescript-eslint/no-unused-vars": [
        "error",
        { argsIgnorePattern: "^_", varsIgnorePattern: "^_", caughtErrors: "none", ignoreRestSiblings: true },
      ],
      // The portal's records are read loosely on purpose; each any is a place to type later.
      "@typescript-eslint/no-explicit-any": "warn",
      // Screens are named by one word (Terms, Pair, Survey) and never clash with an element.
      "vue/multi-word-component-names": "off",
      // The cleaners of outside text match control characters on purpose.
      "no-control-regex": "off",
      // SlotPreview's `slot` is its own property (which recording source it shows), not Vue's
      // old slot syntax; the rule's fix would wrap the preview in a <template v-slot>.
      "vue/no-deprecated-slot-attribute": ["error", { ignore: ["SlotPreview"] }],
    },
  },
  {
    // The type checker knows the names of TypeScript; the rule would only repeat it, wrongly for DOM types.
    files: ["**/*.ts", "**/*.vue"],
    rules: { "no-undef": "off" },
  },
  {
    files: ["tests/**", "e2e/**", "scripts/**", "*.config.ts", "*.config.js"],
    languageOptions: { globals: { ...globals.node } },
  },
]);
