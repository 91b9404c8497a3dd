# Sourced by the benchmarks that run the engine's own decoders on the default
# setup. `default_model_folder BUILD_DIR FOLDER` downloads the setup through
# the build's own --download-model (into the hub cache, once) and fills FOLDER
# with links to its files: encoder.onnx, decoder.onnx, tokens.txt.
default_model_folder() {
  "$1/vantorel-dictation" --download-model >/dev/null && "$1/model_folder" moonshine-base "$2"
}
