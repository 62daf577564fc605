from odoo.tests import TransactionCase, tagged


@tagged('post_install', '-at_install')
class TestInstall(TransactionCase):

    def test_the_wechat_application_record_exists_empty_after_install(self):
        record = self.env.ref('ruvo_api.api_config_wxapi')
        self.assertEqual(record.name, 'wxapi')
