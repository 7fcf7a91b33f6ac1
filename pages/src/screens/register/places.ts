// The lists the school step chooses from: countries as the student types, their
// subdivisions, and the grades.

import { api, reportError } from "../../client/call";
import { readCountries, readNamed, type Country, type RegistrationState } from "./form";

export const COUNTRY_SEARCH_DELAY_MS = 300;

export function createPlaceLists(s: RegistrationState) {
  let countryTimer: ReturnType<typeof setTimeout> | null = null;
  let subdivisionAsk = 0;

  async function searchCountries(text: string): Promise<void> {
    try {
      const q = text.trim();
      const answer = await api("svo", "GET", "/api/utils/geo/country-data", q === "" ? {} : { query: { search: q } });
      if (s.country === null) s.countries = readCountries(answer);
    } catch (failure) {
      void reportError("register.countries", failure);
    }
  }

  async function loadGrades(): Promise<void> {
    s.gradesFailed = false;
    try {
      s.grades = readNamed(await api("svo", "GET", "/api/statics/grade/fetch"));
      s.gradesFailed = s.grades.length === 0;
    } catch (failure) {
      void reportError("register.grades", failure);
      s.grades = [];
      s.gradesFailed = true;
    }
  }

  async function loadSubdivisions(): Promise<void> {
    const country = s.country;
    if (!country || !country.subdivisionRequired) return;
    const ask = ++subdivisionAsk;
    s.subdivisionsFailed = false;
    try {
      const answer = await api("svo", "GET", "/api/utils/geo/subdivisions", { query: { country: country._id } });
      if (ask !== subdivisionAsk || s.country?._id !== country._id) return;
      s.subdivisions = readNamed(answer);
    } catch (failure) {
      if (ask !== subdivisionAsk || s.country?._id !== country._id) return;
      void reportError("register.subdivisions", failure);
      s.subdivisions = [];
      s.subdivisionsFailed = true;
    }
  }

  function typeCountry(text: string): void {
    s.countrySearch = text;
    s.country = null;
    s.form.countryId = "";
    s.form.subdivisionId = "";
    s.form.subdivisionRequired = false;
    s.form.subdivisionLabel = "";
    s.subdivisions = [];
    s.subdivisionsFailed = false;
    subdivisionAsk++;
    delete s.errors.country;
    delete s.errors.subdivision;
    if (countryTimer !== null) clearTimeout(countryTimer);
    countryTimer = setTimeout(() => {
      countryTimer = null;
      void searchCountries(text);
    }, COUNTRY_SEARCH_DELAY_MS);
  }

  function chooseCountry(country: Country): void {
    s.country = country;
    s.countrySearch = country.name;
    s.form.countryId = country._id;
    s.form.subdivisionRequired = country.subdivisionRequired;
    s.form.subdivisionLabel = country.subdivisionLabel;
    s.form.subdivisionId = "";
    s.subdivisions = [];
    delete s.errors.country;
    void loadSubdivisions();
  }

  function stopSearch(): void {
    if (countryTimer !== null) clearTimeout(countryTimer);
    countryTimer = null;
  }

  return { searchCountries, loadGrades, loadSubdivisions, typeCountry, chooseCountry, stopSearch };
}
