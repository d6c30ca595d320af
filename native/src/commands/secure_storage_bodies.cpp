/*
 * Lists the bindings for stored secrets together with the OAuth loopback start and the device
 * information command. Each row ties three things together: a signature type from sig, the
 * command's name as text, and the address of the function that runs. The functions themselves live
 * with their families; this code only takes their addresses and runs none of them.
 */
#include "commands/device_commands.hpp"
#include "commands/family_bodies.hpp"
#include "commands/oauth_commands.hpp"
#include "commands/secure_storage_commands.hpp"

namespace corvana::commands {

using catalogue::bind_body;

// Builds a new vector on each call, with no state behind it, so calling it again gives the same
// rows.
std::vector<catalogue::BodyBinding> secure_storage_bodies() {
  // The signature, the text and the function in a row must name the same command. The text is an
  // ordinary string that the compiler does not compare with the other two, so a rename has to
  // change all three together.
  return {
      bind_body<sig::set_api_key>("set_api_key", &set_api_key),
      bind_body<sig::get_api_key>("get_api_key", &get_api_key),
      bind_body<sig::delete_api_key>("delete_api_key", &delete_api_key),
      bind_body<sig::has_api_key>("has_api_key", &has_api_key),
      bind_body<sig::unlock_secure_storage>("unlock_secure_storage", &unlock_secure_storage),
      bind_body<sig::retry_secure_storage_unlock>("retry_secure_storage_unlock",
                                                  &retry_secure_storage_unlock),
      bind_body<sig::set_sync_refresh_token>("set_sync_refresh_token", &set_sync_refresh_token),
      bind_body<sig::get_sync_refresh_token>("get_sync_refresh_token", &get_sync_refresh_token),
      bind_body<sig::delete_sync_refresh_token>("delete_sync_refresh_token", &delete_sync_refresh_token),
      bind_body<sig::has_sync_refresh_token>("has_sync_refresh_token", &has_sync_refresh_token),
      bind_body<sig::set_sync_e2ee_passphrase>("set_sync_e2ee_passphrase", &set_sync_e2ee_passphrase),
      bind_body<sig::get_sync_e2ee_passphrase>("get_sync_e2ee_passphrase", &get_sync_e2ee_passphrase),
      bind_body<sig::delete_sync_e2ee_passphrase>("delete_sync_e2ee_passphrase",
                                                  &delete_sync_e2ee_passphrase),
      bind_body<sig::set_sync_oauth_client_secret>("set_sync_oauth_client_secret",
                                                   &set_sync_oauth_client_secret),
      bind_body<sig::get_sync_oauth_client_secret>("get_sync_oauth_client_secret",
                                                   &get_sync_oauth_client_secret),
      bind_body<sig::delete_sync_oauth_client_secret>("delete_sync_oauth_client_secret",
                                                      &delete_sync_oauth_client_secret),
      bind_body<sig::start_oauth_loopback>("start_oauth_loopback", &start_oauth_loopback),
      bind_body<sig::get_device_info>("get_device_info", &get_device_info),
  };
}

}  // namespace corvana::commands
