// Module shapes of the files the bundler inlines.
declare module '*.woff2' {
  const url: string;
  export default url;
}
declare module '*.css' {
  const text: string;
  export default text;
}
