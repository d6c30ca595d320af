/** The modal host of the image inspector, mounted once at the application root. */
export function ImageInspector() {
  return null;
}

export const ImageInspectorHost = ImageInspector;
