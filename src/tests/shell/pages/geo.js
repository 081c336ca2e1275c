// Asks for the position: resolves "granted" when the shell allowed the request (the position may
// still be unavailable on a test machine), "denied" when it refused.
window.askPermission = () => new Promise((resolve) => {
  navigator.geolocation.getCurrentPosition(() => resolve('granted'),
      (err) => resolve(err.code === err.PERMISSION_DENIED ? 'denied' : 'granted'), {timeout: 5000});
});
