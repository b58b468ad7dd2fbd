// The parts of the crash-report client the page uses, as one module that is
// loaded on demand (named imports keep the rest of the client out).
export {
  init, captureMessage, captureException, globalHandlersIntegration, dedupeIntegration, functionToStringIntegration, linkedErrorsIntegration,
} from '@sentry/browser';
