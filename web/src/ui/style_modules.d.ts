// Style sheets imported by the main module are bundled by esbuild into assets/app.css.
declare module "*.css" {}
